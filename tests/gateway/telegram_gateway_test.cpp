// The gateway with the real Telegram adapter on a loopback Bot API.
#include <gtest/gtest.h>

#include <future>

#include "agent/agent_loop.hpp"
#include "agent/agent_loop_session.hpp"
#include "common/test_util.hpp"
#include "gateway/echo_provider.hpp"
#include "gateway/fake_platforms.hpp"
#include "gateway/gateway_runner.hpp"
#include "platform/fake_bot_api.hpp"
#include "platform/telegram.hpp"
#include "support/log.hpp"

namespace talvoren::gateway {
namespace {

using namespace std::chrono_literals;
using talvoren::testing::BotRequest;
using talvoren::testing::FakeBotApi;

// Builds adapter options aimed at the loopback API's root. The 5 s client timeout bounds each
// request, and the 100 ms retry pause lets a failed poll recover quickly within a test.
platform::TelegramOptions loopback(const FakeBotApi& api) {
  platform::TelegramOptions options;
  options.api_root = api.root();
  options.client_timeout = 5s;
  options.retry_pause = 100ms;
  return options;
}

// A full turn through the real adapter. One queued text update must produce a typing action and
// then a reply threaded to the original message. The model must see the user's text, and both
// sides must be written to the wing's dialogue file.
TEST(TelegramGateway, ATextUpdateIsAnsweredByTheAgentAsAReply) {
  talvoren::testing::TempDir home;
  // HOME points at the temporary directory and XDG_CONFIG_HOME is unset, so the palace writes its
  // dialogue under the temporary home, where the test later reads it.
  talvoren::testing::ScopedEnv home_env("HOME", home.path().string());
  talvoren::testing::ScopedEnv xdg_env("XDG_CONFIG_HOME", std::nullopt);
  talvoren::testing::EchoProvider provider;
  FakeBotApi api;
  // The arguments are update id 31, message id 310 and chat id 4242; the reply is later checked
  // against 4242 and 310.
  api.add_text(31, 310, 4242, "what is two plus two?");

  core::AgentConfig config;
  config.providers.openai->api_key = "k";
  config.providers.openai->model = "m";
  config.providers.openai->base_url = provider.base_url();
  agent::AgentLoop agent(config);
  // The browser starter fails at once, so the agent never tries to launch a browser during the
  // turn.
  agent.browser_starter = [](agent::ToolExecutor&, const std::optional<std::string>&) {
    return std::expected<void, std::string>(std::unexpect, "no browser here");
  };
  agent.show_indicator = false;

  PlatformList adapters;
  adapters.push_back(std::make_unique<platform::TelegramPlatform>("42:T", loopback(api)));
  // The raw pointer is taken before the list is moved into the runner, so the adapter can still be
  // shut down after serving ends.
  auto* telegram = static_cast<platform::TelegramPlatform*>(adapters.back().get());
  GatewayRunner runner(std::move(adapters), 10ms);
  runner.start();
  agent::AgentLoopSession session(agent);
  // serve blocks, so it runs on another thread. Once the first sendMessage arrives, the runner is
  // stopped, and serve must then return success.
  auto served = std::async(std::launch::async, [&] { return runner.serve(session); });
  ASSERT_TRUE(api.wait_for_count("sendMessage", 1));
  runner.stop();
  ASSERT_TRUE(served.get().has_value());
  (void)telegram->shutdown();

  const auto requests = api.requests();
  std::vector<std::string> order;
  // getUpdates is polled an unknown number of times, so it is left out before the order of the
  // other calls is compared.
  for (const auto& request : requests)
    if (request.method != "getUpdates") order.push_back(request.method);
  EXPECT_EQ(order, (std::vector<std::string>{"sendChatAction", "sendMessage"}));
  const auto reply = api.requests("sendMessage")[0];
  EXPECT_EQ(reply.field("chat_id"), "4242");
  EXPECT_EQ(reply.field("reply_to_message_id"), "310");
  EXPECT_EQ(reply.field("text"), "echo: what is two plus two?");
  ASSERT_EQ(provider.count(), 1u);
  EXPECT_EQ(provider.bodies()[0]["messages"].back()["content"], "what is two plus two?");

  const std::string dialogue = talvoren::testing::read_file(home.path() / ".talvoren" / "palace" /
                                                            "wings" / "default" / "dialogue.md");
  EXPECT_NE(dialogue.find("what is two plus two?"), std::string::npos);
  EXPECT_NE(dialogue.find("echo: what is two plus two?"), std::string::npos);
}

TEST(TelegramGateway, MoreUpdatesThanTheChannelHoldsAreEachAnsweredOnceInOrder) {
  constexpr int kUpdates = 300;
  FakeBotApi api(std::chrono::milliseconds(200), kUpdates);  // one batch overfills the channel
  // Update ids run 1001 to 1300 and message ids 5001 to 5300, all in chat 7. Update i is later
  // matched to reply i-1.
  for (int i = 1; i <= kUpdates; ++i) api.add_text(1000 + i, 5000 + i, 7, "m" + std::to_string(i));
  testing::Journal journal;
  testing::ScriptedAgent agent(journal);

  PlatformList adapters;
  adapters.push_back(std::make_unique<platform::TelegramPlatform>("1:T", loopback(api)));
  auto* telegram = static_cast<platform::TelegramPlatform*>(adapters.back().get());
  GatewayRunner runner(std::move(adapters), 1ms);
  auto served = std::async(std::launch::async, [&] { return runner.serve(agent); });
  ASSERT_TRUE(api.wait_for_count("sendMessage", kUpdates, 60s));
  runner.stop();
  ASSERT_TRUE(served.get().has_value());
  (void)telegram->shutdown();

  const auto replies = api.requests("sendMessage");
  ASSERT_EQ(replies.size(), static_cast<std::size_t>(kUpdates));
  // Replies must follow update order with no loss or repeat: reply i-1 answers message 5000+i with
  // the text "re: m" followed by i.
  for (int i = 1; i <= kUpdates; ++i) {
    const BotRequest& reply = replies[i - 1];
    ASSERT_EQ(reply.field("reply_to_message_id"), std::to_string(5000 + i));
    ASSERT_EQ(reply.field("text"), "re: m" + std::to_string(i));
  }
  // The adapter's last update id ends at 1300, so every update in the overfilled batch was taken
  // in.
  EXPECT_EQ(telegram->last_update_id(), 1000 + kUpdates);
}

}  // namespace
}  // namespace talvoren::gateway
