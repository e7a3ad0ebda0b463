// The shell tool's child and the user's terminal, with the real binary in a
// tmux pane. Under the dashboard the child has no controlling terminal, so it
// cannot open /dev/tty and fight the dashboard for the keys or draw over it;
// under `run` it keeps the terminal, where a command may ask for a password.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/run_home.hpp"
#include "common/fake_chat_service.hpp"
#include "common/test_util.hpp"
#include "common/tmux_server.hpp"

namespace talvoren {
namespace {

using testing::eventually;
using testing::TempDir;
using testing::TmuxServer;

std::string sh_quote(const std::string& text) { return "'" + text + "'"; }

// The model service: a request that does not carry a tool result asks for
// the shell tool to run `command`; the one after the result gets an answer.
testing::ChatAnswer probing(std::string command) {
  return [command = std::move(command)](const testing::ChatRequest& request) {
    const auto& body = request.body;
    const bool after_tool = body.is_object() && body.contains("messages") &&
                            !body["messages"].empty() && body["messages"].back()["role"] == "tool";
    if (after_tool) return testing::text_message("probed");
    return testing::tool_call_message("call_1", "bash", {{"command", command}});
  };
}

TEST(ToolChildrenTerminalTest, OnlyTheDashboardKeepsTheShellToolsChildOffTheTerminal) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string command;
    std::string probed;  // what the child found
  };
  for (const Case& c : {Case{"tui", "refused"}, Case{"run", "opened"}}) {
    SCOPED_TRACE(c.command);
    TempDir home;
    const auto probe = home / "probe";
    testing::FakeChatService service(
        probing("( : </dev/tty ) 2>/dev/null && r=opened || r=refused; echo $r > " +
                sh_quote(probe.string())));
    testing::prepare_run_home(home.path(), service.base_url());
    const std::string command =
        "env -u XDG_CONFIG_HOME -u TALVOREN_CONFIG -u TALVOREN_LOG HOME=" +
        sh_quote(home.path().string()) +
        " PATH=" + sh_quote(testing::bin_dir(home.path()).string() + ":/usr/bin:/bin") + " " +
        sh_quote(TALVOREN_BINARY) + " " + c.command;
    TmuxServer tmux;
    ASSERT_EQ(
        tmux.tmux({"new-session", "-d", "-s", "main", "-x", "100", "-y", "30", command}).exit_code,
        0);
    const auto shows = [&](const std::string& text) {
      return eventually([&] { return tmux.screen().find(text) != std::string::npos; });
    };
    if (c.command == "tui") {
      ASSERT_TRUE(shows("AGENT READY")) << tmux.screen();
      tmux.tmux({"send-keys", "-t", "main", "i"});
    } else {
      ASSERT_TRUE(shows("»")) << tmux.screen();
    }
    tmux.tmux({"send-keys", "-t", "main", "-l", "probe the terminal"});
    tmux.tmux({"send-keys", "-t", "main", "Enter"});
    ASSERT_TRUE(eventually([&] { return testing::read_file(probe).ends_with("\n"); }))
        << tmux.screen();
    EXPECT_EQ(testing::read_file(probe), c.probed + "\n");
  }
}

}  // namespace
}  // namespace talvoren
