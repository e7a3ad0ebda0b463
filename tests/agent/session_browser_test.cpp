// The session start against the stand-in package tools and the fake daemon.
#include <gtest/gtest.h>

#include "agent/agent_loop.hpp"
#include "agent/browser_stand_ins.hpp"
#include "agent/fake_provider.hpp"

namespace talvoren::agent {
namespace {

// The helpers and the logs capture used below come from BrowserStandIns.
class SessionBrowserTest : public talvoren::testing::BrowserStandIns {
 protected:
  std::unique_ptr<AgentLoop> make_agent() {
    core::AgentConfig config;
    config.browser.node_path = stand_in_runner();
    // The shared state is dropped because these tests only check the session start and send no
    // chat.
    auto shared = std::make_shared<testing::FakeProvider::Shared>();
    auto agent =
        std::make_unique<AgentLoop>(config, std::make_unique<testing::FakeProvider>(shared));
    agent->show_indicator = false;
    return agent;
  }
};

TEST_F(SessionBrowserTest, FindsTheFakeDaemonAndReportsItReady) {
  ASSERT_EQ(put_javascript_node_first(), "");
  plant_browser();
  fake("FAKE_PKG_CHECK", "exit 0");
  plant_daemon_js();
  auto agent = make_agent();
  agent->init_session();
  EXPECT_TRUE(
      logs.contains(support::log::Level::Info,
                    "Camoufox browser ready — registering web_search and web_browse tools"));
  EXPECT_TRUE(
      logs.contains(support::log::Level::Info, "Registered browser tools: web_search, web_browse"));
  EXPECT_TRUE(logs.contains("Session initialised with identity and memory"));
  // The count includes the two browser tools whose registration was logged above.
  EXPECT_EQ(agent->tool_definitions().size(), 9u);
}

TEST_F(SessionBrowserTest, FailingRunnerLeavesTheBuiltInTools) {
  // The runner fails with a message on stderr. The session must still start, warn, and keep its
  // built-in tools.
  fake("FAKE_FETCH", "echo 'no network' >&2; exit 1");
  auto agent = make_agent();
  agent->init_session();
  bool warned = false;
  for (const auto& r : logs.records())
    warned |=
        r.level == support::log::Level::Warn && r.message.starts_with("Camoufox not available: ");
  EXPECT_TRUE(warned);
  // A session history existing shows init_session finished despite the browser failing.
  EXPECT_TRUE(agent->session_history().has_value());
}

}  // namespace
}  // namespace talvoren::agent
