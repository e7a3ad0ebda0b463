/*
 * Drives GatewayRunner with FakePlatform adapters and a ScriptedAgent that both write into one
 * Journal, so each test can check the order of typing, turns and replies. Logs are captured so
 * tests can check records. The fixture builds the runner lazily on the first runner() call, moving
 * adapters_ into it, so all add() calls must come first. serve runs on its own thread through
 * std::async, and stop_and_finish stops the runner and collects serve's result. The tests cover
 * round-robin merging of adapters, access refusal and how it is logged, routing of replies by
 * adapter name, session records, and the paths where starting or initialising fails.
 */
#include "gateway/gateway_runner.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "common/eventually.hpp"
#include "gateway/fake_platforms.hpp"
#include "support/log.hpp"

namespace talvoren::gateway {
namespace {

namespace log = support::log;
using namespace std::chrono_literals;
using talvoren::testing::eventually;
using testing::FakePlatform;
using testing::Journal;
using testing::message;
using testing::ScriptedAgent;

// The runner's pause between passes. One test expects stop to end an idle loop well within a
// second.
constexpr auto kPause = 20ms;
// The error serve returns whenever there is nothing started for it to serve.
constexpr std::string_view kNotStarted =
    "Gateway not started — call start() first or use serve() directly";

class GatewayRunnerTest : public ::testing::Test {
 protected:
  // The adapter's index is its position in adapters_ and shows up as `#index` in journal entries.
  // The returned reference stays usable after the runner takes the unique_ptr, because the adapter
  // object itself does not move.
  FakePlatform& add(std::string name) {
    auto adapter = std::make_unique<FakePlatform>(std::move(name), journal_, adapters_.size());
    FakePlatform& kept = *adapter;
    adapters_.push_back(std::move(adapter));
    return kept;
  }
  GatewayRunner& runner() {
    // adapters_ is moved only here, so adapters added after the first runner() call never reach
    // the runner.
    if (!runner_) runner_ = std::make_unique<GatewayRunner>(std::move(adapters_), kPause, access_);
    return *runner_;
  }
  // Runs `serve` on its own thread.
  void serve_in_background() {
    served_ = std::async(std::launch::async, [this] { return runner().serve(agent_); });
  }
  std::expected<void, GatewayError> stop_and_finish() {
    runner().stop();
    // A future from std::async blocks in its destructor until the task ends. A stuck loop would
    // therefore hang the suite even at teardown.
    if (served_.wait_for(5s) != std::future_status::ready) {
      // The loop is stuck with the runner and the agent in hand: nothing can
      // end it, and waiting for it would hang the suite.
      ADD_FAILURE() << "serve did not end after stop";
      std::fflush(stdout);
      // _Exit skips destructors, including that blocking wait on the future.
      std::_Exit(1);
    }
    return served_.get();
  }
  // A test that gave up early leaves its serve loop running.
  void TearDown() override {
    // valid() is true only while a background serve has been started and its result not yet taken.
    if (served_.valid()) (void)stop_and_finish();
  }
  std::vector<log::Record> records(std::string_view message) const {
    std::vector<log::Record> out;
    for (auto& record : sink_.records())
      if (record.message == message) out.push_back(std::move(record));
    return out;
  }

  log::CaptureSink sink_{"debug"};
  // A default AccessControl admits everything. Tests that need allow lists assign them before the
  // runner is built.
  AccessControl access_;
  Journal journal_;
  ScriptedAgent agent_{journal_};
  PlatformList adapters_;
  std::unique_ptr<GatewayRunner> runner_;
  std::future<std::expected<void, GatewayError>> served_;
};

// Adapter a holds three messages and adapter b holds two. Taking one message per adapter per pass,
// in list order, gives a1 b1 a2 b2 a3.
TEST_F(GatewayRunnerTest, MergesAdaptersInListOrderOneMessagePerPass) {
  add("a").queued = {message("a", "1", "a1"), message("a", "1", "a2"), message("a", "1", "a3")};
  add("b").queued = {message("b", "1", "b1"), message("b", "1", "b2")};
  runner().start();
  serve_in_background();
  // Five sends means every message has been answered, so stopping now loses none.
  ASSERT_TRUE(journal_.wait_for("send", 5));
  ASSERT_TRUE(stop_and_finish().has_value());

  std::vector<std::string> turns;
  for (const auto& entry : journal_.entries())
    if (entry.starts_with("turn")) turns.push_back(entry);
  EXPECT_EQ(turns,
            (std::vector<std::string>{"turn a1", "turn b1", "turn a2", "turn b2", "turn a3"}));
  // The agent session is initialised once for the whole serve, not once per message.
  EXPECT_EQ(agent_.inits, 1);
  EXPECT_TRUE(sink_.contains(log::Level::Info, "Platform 'a' started successfully"));
  EXPECT_TRUE(sink_.contains(log::Level::Info, "Gateway started with 2 platform(s)"));
  EXPECT_TRUE(
      sink_.contains(log::Level::Info, "Gateway serve loop started — listening for messages"));
  EXPECT_TRUE(sink_.contains(log::Level::Info, "Gateway serve loop finished"));
  EXPECT_TRUE(sink_.contains(log::Level::Info, "Gateway stopped"));
}

// Each reply goes to the message's chat with reply_to set to the message id. A failed turn is
// answered with the error text, and an empty text still gets a turn. A failing send is only
// logged, and the typing error that FakePlatform always returns leaves no trace.
TEST_F(GatewayRunnerTest, EachMessageGetsTypingATurnAndAReplyToIt) {
  auto& telegram = add("telegram");
  telegram.queued = {message("telegram", "77", "hello", "501"),
                     message("telegram", "77", "fail now", "502"),
                     message("telegram", "78", "", "503")};
  telegram.fail_send = true;
  // serve starts the adapters itself when start() was not called.
  serve_in_background();  // starts the runner itself
  ASSERT_TRUE(journal_.wait_for("send", 3));
  ASSERT_TRUE(stop_and_finish().has_value());

  EXPECT_EQ(
      journal_.entries(),
      (std::vector<std::string>{
          "typing telegram#0 77", "turn hello", "send telegram#0 77 501 re: hello",
          "typing telegram#0 77", "turn fail now",
          "send telegram#0 77 502 ⚠️ Error processing your message: LLM provider error: boom",
          "typing telegram#0 78", "turn ", "send telegram#0 78 503 re: "}));
  EXPECT_TRUE(sink_.contains(log::Level::Error, "Agent error: LLM provider error: boom"));
  EXPECT_TRUE(sink_.contains(
      log::Level::Error, "Failed to send response on telegram: Failed to send message: refused"));
}

// A refused message is logged as one record, whatever the peer put in its
// name or chat id: a line feed starts an indented continuation line, no
// record; controls are escaped. It gets no turn.
TEST_F(GatewayRunnerTest, RefusedMessagesAreLoggedAsOneRecordEach) {
  // Only user alice and channel 7 are allowed. The first message fails the user check, the second
  // fails the channel check, and only the third is processed.
  access_ = AccessControl{std::vector<std::string>{"alice"}, std::vector<std::string>{"7"}};
  add("a").queued = {message("a", "7", "from mallory", "1", "ma\nllory\x1b[31m"),
                     message("a", "7\r\n8", "elsewhere", "2", "alice"),
                     message("a", "7", "from alice", "3", "alice")};
  serve_in_background();
  ASSERT_TRUE(journal_.wait_for("send", 1));
  ASSERT_TRUE(stop_and_finish().has_value());

  EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"typing a#0 7", "turn from alice",
                                                          "send a#0 7 3 re: from alice"}));
  std::vector<std::string> lines;
  for (const auto& record : sink_.records()) {
    if (!record.message.starts_with("Access denied")) continue;
    EXPECT_EQ(record.level, log::Level::Warn);
    const std::string line = log::format_record(record, false);
    lines.push_back(line.substr(line.find("Access denied")));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Access denied for user: ma\n    llory\\u001b[31m\n",
                                             "Access denied for channel: 7\\r\n    8\n"}));
}

// Both adapters are named `dup`, and the reply goes to the first of them, dup#0. The message
// naming `ghost` still gets a turn, but with no adapter of that name it gets neither typing nor a
// reply.
TEST_F(GatewayRunnerTest, RoutesByTheFirstAdapterOfTheMessagesName) {
  add("dup").queued = {message("dup", "1", "one"), message("ghost", "2", "nobody")};
  add("dup");
  serve_in_background();
  ASSERT_TRUE(journal_.wait_for("turn nobody", 1));
  ASSERT_TRUE(stop_and_finish().has_value());
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"typing dup#0 1", "turn one", "send dup#0 1 1 re: one",
                                      "turn nobody"}));
}

// The first message of a platform and chat creates its record with count 0, and each later message
// adds one. So a/5 with x and y ends at 1, while a/6 and b/5 stay at 0.
TEST_F(GatewayRunnerTest, KeepsOneSessionRecordPerPlatformAndChat) {
  add("a").queued = {message("a", "5", "x"), message("a", "5", "y"), message("a", "6", "z")};
  add("b").queued = {message("b", "5", "w")};
  serve_in_background();
  ASSERT_TRUE(journal_.wait_for("send", 4));
  ASSERT_TRUE(stop_and_finish().has_value());

  auto sessions = runner().sessions();
  ASSERT_EQ(sessions.size(), 3u);
  std::map<std::string, std::uint64_t> counts;
  for (const auto& session : sessions)
    counts[session.source.platform + "/" + session.source.chat_id] = session.message_count;
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"a/5", 1}, {"a/6", 0}, {"b/5", 0}}));
}

// With no adapters, serve fails before it initialises the agent or enters the loop.
TEST_F(GatewayRunnerTest, WithoutAdaptersServeFailsAtOnceWithoutTheAgent) {
  runner().start();
  EXPECT_TRUE(sink_.contains(log::Level::Info, "Gateway started with no platform adapters"));
  const auto served = runner().serve(agent_);
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().display(), kNotStarted);
  EXPECT_EQ(agent_.inits, 0);
  EXPECT_FALSE(sink_.contains("Gateway serve loop started — listening for messages"));
}

// Adapter broken fails to start but still counts as a platform. A message that ok delivers under
// the name `broken` is answered through broken#0, giving typing, turn and send as three entries.
TEST_F(GatewayRunnerTest, AdaptersThatFailToStartStillCountAndCarryReplies) {
  auto& broken = add("broken");
  broken.fail_start = true;
  add("ok").queued = {message("broken", "3", "via ok")};
  serve_in_background();
  ASSERT_TRUE(journal_.wait_for("send", 1));
  ASSERT_TRUE(stop_and_finish().has_value());
  EXPECT_TRUE(
      sink_.contains(log::Level::Warn, "Platform 'broken' failed to start: Connection failed: no"));
  EXPECT_TRUE(sink_.contains(log::Level::Info, "Gateway started with 2 platform(s)"));
  const auto entries = journal_.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2], "send broken#0 3 1 re: via ok");
}

// When the only adapter fails to start, serve has nothing started and refuses.
TEST_F(GatewayRunnerTest, NoAdapterStartedLeavesNothingToServe) {
  add("x").fail_start = true;
  runner().start();
  EXPECT_TRUE(sink_.contains(log::Level::Warn, "No platform adapters started successfully"));
  const auto served = runner().serve(agent_);
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().display(), kNotStarted);
}

// The timing begins only after the loop has logged that it started, so what is measured is the
// stop itself.
TEST_F(GatewayRunnerTest, StopEndsAnIdleLoopWithinAboutOnePause) {
  add("a");
  runner().start();
  serve_in_background();
  ASSERT_TRUE(journal_.entries().empty());
  ASSERT_TRUE(eventually(
      [&] { return sink_.contains("Gateway serve loop started — listening for messages"); }));
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(stop_and_finish().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  EXPECT_TRUE(sink_.contains(log::Level::Info, "Gateway serve loop finished"));
}

// While the first serve is running, a second call finds nothing started and fails at once.
TEST_F(GatewayRunnerTest, ASecondServeFindsNothingUntilStopped) {
  add("a").queued = {message("a", "1", "first")};
  serve_in_background();
  ASSERT_TRUE(journal_.wait_for("send", 1));
  const auto second = runner().serve(agent_);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().display(), kNotStarted);
  ASSERT_TRUE(stop_and_finish().has_value());
}

// serve starts the adapters itself, and a failing session init ends it with the agent's error.
// stop() afterwards shuts down the adapters that were started.
TEST_F(GatewayRunnerTest, FailedSessionStartEndsServe) {
  add("a");
  agent_.fail_init = true;
  const auto served = runner().serve(agent_);
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error().display(), "Agent session init failed: LLM provider error: down");
  runner().stop();
}

// Dropping the adapter's sender closes its channel. Only start() is called here, yet the warning
// keeps coming back; waiting for three records shows that it repeats rather than appearing once.
TEST_F(GatewayRunnerTest, ClosedAdapterChannelIsReportedAtEveryPass) {
  auto& quiet = add("quiet");
  runner().start();
  quiet.sender.reset();
  constexpr std::string_view kDisconnected = "Platform 'quiet' receiver disconnected";
  ASSERT_TRUE(eventually([&] { return records(kDisconnected).size() >= 3; }));
  runner().stop();
  for (const auto& record : records(kDisconnected)) {
    EXPECT_EQ(record.level, log::Level::Warn);
    EXPECT_EQ(record.target, "talvoren_gateway");
  }
}

}  // namespace
}  // namespace talvoren::gateway
