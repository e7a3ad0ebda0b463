// Error texts may carry what a peer sent; the runner's log lines show them
// escaped, while the chat user's reply keeps the text as it is.
#include <gtest/gtest.h>

#include <future>

#include "agent/agent_session.hpp"
#include "common/eventually.hpp"
#include "gateway/fake_platforms.hpp"
#include "gateway/gateway_runner.hpp"
#include "support/log.hpp"

namespace talvoren::gateway {
namespace {

namespace log = support::log;
using namespace std::chrono_literals;
using core::PlatformError;

// Delivers one message; every reply and a start, when `refuse_start`, fail
// with a text that holds a line end and a terminal escape.
class RefusingPlatform : public platform::Platform {
 public:
  RefusingPlatform(std::string name, testing::Journal& journal, bool refuse_start)
      : name_(std::move(name)), journal_(journal), refuse_start_(refuse_start) {}

  std::string_view name() const override { return name_; }
  std::expected<platform::IncomingReceiver, PlatformError> start() override {
    if (refuse_start_)
      return std::unexpected(PlatformError(PlatformError::Kind::ConnectionFailed, "\nforged"));
    auto [sender, receiver] = support::make_channel<platform::IncomingMessage>(4);
    sender.send(testing::message(name_, "7", "hello"));
    sender_.emplace(std::move(sender));
    return std::move(receiver);
  }
  std::expected<void, PlatformError> send(platform::OutgoingMessage message) override {
    journal_.add("send " + message.text);
    return std::unexpected(PlatformError(PlatformError::Kind::SendFailed, "page\n\x1b[31mred"));
  }
  std::expected<void, PlatformError> send_typing(std::string_view) override { return {}; }
  std::expected<void, PlatformError> shutdown() override { return {}; }

 private:
  std::string name_;
  testing::Journal& journal_;
  bool refuse_start_;
  std::optional<support::Sender<platform::IncomingMessage>> sender_;
};

class FailingAgent : public agent::AgentSession {
 public:
  std::expected<void, core::AgentError> init_session() override { return {}; }
  std::expected<std::string, core::AgentError> session_turn(const std::string&) override {
    return std::unexpected(core::AgentError::provider("first\nsecond\x1b[0m"));
  }
};

// True when a line of the given level, as the log writes it, holds `text`.
bool logged(const log::CaptureSink& sink, log::Level level, std::string_view text) {
  for (const auto& record : sink.records())
    if (record.level == level && log::format_record(record, false).find(text) != std::string::npos)
      return true;
  return false;
}

TEST(GatewayQuotedLog, ShowsErrorTextsEscapedAndRepliesWithThemAsTheyAre) {
  log::CaptureSink sink("debug");
  testing::Journal journal;
  PlatformList adapters;
  adapters.push_back(std::make_unique<RefusingPlatform>("p", journal, false));
  adapters.push_back(std::make_unique<RefusingPlatform>("q", journal, true));
  GatewayRunner runner(std::move(adapters), 10ms);
  FailingAgent agent;
  auto served = std::async(std::launch::async, [&] { return runner.serve(agent); });
  // The reply's failure is logged right after the send returns.
  const std::string failed_send =
      "Failed to send response on p: Failed to send message: page\n    \\u001b[31mred";
  EXPECT_TRUE(
      talvoren::testing::eventually([&] { return logged(sink, log::Level::Error, failed_send); }));
  runner.stop();
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);

  EXPECT_EQ(journal.entries(), std::vector<std::string>{
                                   "send ⚠️ Error processing your message: LLM provider error: "
                                   "first\nsecond\x1b[0m"});
  EXPECT_TRUE(logged(sink, log::Level::Error,
                     "Agent error: LLM provider error: first\n    second\\u001b[0m"));
  EXPECT_TRUE(logged(sink, log::Level::Warn,
                     "Platform 'q' failed to start: Connection failed: \n    forged"));
}

}  // namespace
}  // namespace talvoren::gateway
