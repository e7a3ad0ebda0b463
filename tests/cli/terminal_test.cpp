// The `run` command on a real terminal: the binary runs in a tmux pane with a
// temporary HOME, and the test reads the screen back and types into it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_home.hpp"
#include "common/test_util.hpp"
#include "common/tmux_server.hpp"
#include "tui/banner.hpp"

namespace talvoren {
namespace {

using testing::eventually;
using testing::split_lines;
using testing::TempDir;
using testing::tmux_available;
using testing::TmuxServer;

// Quoted for sh; the paths used here hold no single quote.
std::string sh_quote(const std::string& text) { return "'" + text + "'"; }

TEST(TerminalTest, RunShowsTheBannerArtAndThePromptAndQuits) {
  if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
  TempDir home;
  // No model request is made before the prompt, and nothing listens there.
  testing::prepare_run_home(home.path(), "http://127.0.0.1:9/v1");

  // The shell around the program records its exit status: tmux itself may
  // leave a finished pane's status unread.
  const auto status_file = home / "exit-status";
  const std::string command =
      "env -u XDG_CONFIG_HOME -u TALVOREN_CONFIG -u TALVOREN_LOG HOME=" +
      sh_quote(home.path().string()) +
      " PATH=" + sh_quote(testing::bin_dir(home.path()).string() + ":/usr/bin:/bin") + " " +
      sh_quote(TALVOREN_BINARY) + " run; echo $? > " + sh_quote(status_file.string());
  TmuxServer tmux;
  ASSERT_EQ(
      tmux.tmux({"new-session", "-d", "-s", "main", "-x", "100", "-y", "50", command}).exit_code,
      0);

  // The prompt is the last thing written before the program waits for a line.
  const auto prompt_shown = [&] {
    const auto lines = split_lines(tmux.screen());
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l == "»"; });
  };
  ASSERT_TRUE(eventually(prompt_shown)) << tmux.screen();
  const std::string screen = tmux.screen();
  // The prompt's blank: the cursor stands two columns in, after "»".
  EXPECT_EQ(tmux.query("#{cursor_x}"), "2") << screen;

  // The five rows of the large name, as the art draws them.
  const auto art = split_lines(tui::BANNER_ART);
  ASSERT_EQ(art.size(), 15u);
  for (std::size_t row = 7; row <= 11; ++row) {
    std::string text = art[row];
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_NE(screen.find(text), std::string::npos) << "name row " << row << " missing:\n"
                                                    << screen;
  }
  EXPECT_EQ(screen.find("╔═"), std::string::npos) << "the plain box is for pipes";

  tmux.tmux({"send-keys", "-t", "main", "-l", "/quit"});
  tmux.tmux({"send-keys", "-t", "main", "Enter"});
  ASSERT_TRUE(eventually([&] { return testing::read_file(status_file).ends_with("\n"); }))
      << tmux.screen();
  EXPECT_EQ(testing::read_file(status_file), "0\n");
}

}  // namespace
}  // namespace talvoren
