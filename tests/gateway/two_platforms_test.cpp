// Both chat adapters under one runner, each against its loopback stand-in,
// with a scripted agent in place of the model.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/eventually.hpp"
#include "gateway/gateway_runner.hpp"
#include "platform/discord.hpp"
#include "platform/fake_bot_api.hpp"
#include "platform/fake_discord.hpp"
#include "platform/telegram.hpp"
#include "support/log.hpp"

namespace talvoren::gateway {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

// One conversation: each reply names every message the agent saw before.
class ScriptedAgent : public agent::AgentSession {
 public:
  std::expected<void, core::AgentError> init_session() override { return {}; }
  std::expected<std::string, core::AgentError> session_turn(const std::string& text) override {
    std::lock_guard lock(mutex_);
    std::string reply = fmt::format("re {} after [{}]", text, fmt::join(seen_, "|"));
    seen_.push_back(text);
    return reply;
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(TwoPlatforms, OneConversationAndEachReplyGoesHome) {
  support::log::CaptureSink logs("trace");
  testing::FakeBotApi telegram(20ms);
  telegram.add_text(1, 10, 500, "from telegram");
  testing::FakeDiscord discord;
  discord.set_channels({200, R"([{"id":"101","name":"general","type":0}])"});
  // The channel shows a person's message and, once posted, the bot's own reply.
  std::mutex mutex;
  std::vector<std::string> history = {
      R"({"id":"20","channel_id":"101","author":{"id":"7","username":"ann"},"content":"from discord"})"};
  discord.on_messages("101", [&](std::size_t) {
    std::lock_guard lock(mutex);
    std::string list = "[";
    for (auto item = history.rbegin(); item != history.rend(); ++item)
      list += (list.size() > 1 ? "," : "") + *item;
    return testing::DiscordReply{200, list + "]"};
  });
  auto add_to_channel = [&](nlohmann::json author, nlohmann::json content) {
    std::lock_guard lock(mutex);
    const nlohmann::json item = {{"id", std::to_string(20 + history.size())},
                                 {"channel_id", "101"},
                                 {"author", std::move(author)},
                                 {"content", std::move(content)}};
    history.push_back(item.dump());
  };
  discord.on_post([&](const testing::DiscordRequest& request) {
    add_to_channel({{"id", "99"}, {"username", "talvoren"}, {"bot", true}},
                   nlohmann::json::parse(request.body)["content"]);
    return testing::DiscordReply{200, "{}"};
  });

  PlatformList platforms;
  platforms.push_back(std::make_unique<platform::TelegramPlatform>(
      "tok", platform::TelegramOptions{telegram.root(), 1s, 5s, 10ms}));
  platforms.push_back(std::make_unique<platform::DiscordPlatform>(
      "tok", 1, platform::DiscordOptions{discord.root(), 10ms, 5s}));
  platform::Platform* adapters[] = {platforms[0].get(), platforms[1].get()};
  GatewayRunner runner(std::move(platforms), 5ms);
  ScriptedAgent agent;
  runner.start();
  std::thread serving([&] { EXPECT_TRUE(runner.serve(agent).has_value()); });
  // Also when a check below gives up early, the loop ends before what it uses.
  struct StopServing {
    GatewayRunner& runner;
    std::thread& serving;
    ~StopServing() {
      runner.stop();
      if (serving.joinable()) serving.join();
    }
  } stop_serving{runner, serving};

  ASSERT_TRUE(telegram.wait_for_count("sendMessage", 1));
  ASSERT_TRUE(eventually([&] { return discord.posts().size() == 1; }));
  // A person writes after the bot's reply. Messages of one channel reach the
  // agent oldest first, so were the reply taken for a message, its turn would
  // come before this one.
  add_to_channel({{"id", "8"}, {"username", "bo"}}, "after the reply");
  ASSERT_TRUE(eventually([&] { return agent.seen().size() >= 3; }));
  runner.stop();
  serving.join();
  for (auto* adapter : adapters) (void)adapter->shutdown();
  ASSERT_TRUE(eventually([&] {
    return logs.contains("Telegram polling loop stopped") &&
           logs.contains("Discord polling loop stopped");
  }));

  // Two turns, the second seeing the first, whichever platform came first;
  // then the later message, and no turn for the bot's own reply.
  const auto seen = agent.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], "after the reply");
  auto reply_to = [&](const std::string& text) {
    const std::string other = text == "from telegram" ? "from discord" : "from telegram";
    return text == seen[0] ? fmt::format("re {} after []", text)
                           : fmt::format("re {} after [{}]", text, other);
  };
  const auto answered = telegram.requests("sendMessage");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].field("chat_id"), "500");
  EXPECT_EQ(answered[0].field("text"), reply_to("from telegram"));
  EXPECT_EQ(answered[0].field("reply_to_message_id"), "10");
  const auto posted = nlohmann::json::parse(discord.posts()[0].body);
  EXPECT_EQ(discord.posts()[0].path, "/api/v10/channels/101/messages");
  EXPECT_EQ(posted["content"], reply_to("from discord"));
  EXPECT_EQ(posted["message_reference"]["message_id"], "20");
  EXPECT_EQ(runner.sessions().size(), 2u);
}

}  // namespace
}  // namespace talvoren::gateway
