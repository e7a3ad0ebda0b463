// The real binary's `serve` command, with its configuration and its
// stand-ins in a temporary HOME; no request leaves the loopback interface.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/run_home.hpp"
#include "common/loopback_server.hpp"
#include "common/test_util.hpp"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

// Each test has a HOME prepared as for `run`, with the provider at a loopback port nothing
// answers, and a second port with no listener used as the proxy.
class ServeCommandTest : public ::testing::Test {
 protected:
  ServeCommandTest() {
    testing::prepare_run_home(home_.path(), "http://127.0.0.1:9/v1");
    // A port where nothing listens: any request through the proxy is refused.
    testing::LoopbackServer closed([](httplib::Server&) {});
    dead_port_ = std::to_string(closed.port());
  }

  std::map<std::string, std::optional<std::string>> environment() const {
    const std::string proxy = "http://127.0.0.1:" + dead_port_;
    return {{"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"PATH", testing::bin_dir(home_.path()).string() + ":/usr/bin:/bin"},
            {"TALVOREN_LOG", std::nullopt},
            {"TALVOREN_CONFIG", std::nullopt},
            {"NO_COLOR", "1"},
            {"https_proxy", proxy},
            {"HTTPS_PROXY", proxy},
            {"all_proxy", proxy},
            {"no_proxy", "127.0.0.1,localhost"},
            {"NO_PROXY", "127.0.0.1,localhost"}};
  }

  // Appends to the config prepare_run_home wrote instead of replacing it, so the provider and
  // browser settings remain.
  void add_config(const std::string& text) {
    const auto path = home_.path() / ".config" / "talvoren" / "config.toml";
    testing::write_file(path, read_file(path) + text);
  }

  TempDir home_;
  std::string dead_port_;
};

// Lines of `text` that contain `needle`, in order.
std::vector<std::string> lines_with(const std::string& text, std::string_view needle) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Splits on '\n'. A last line without a newline is still checked, and a trailing newline leaves
  // no empty final line.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) out.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST_F(ServeCommandTest, WithoutPlatformsEndsAtOnceWithStatusZero) {
  auto env = environment();
  const auto result =
      testing::run_program({TALVOREN_BINARY, "serve", "--host", "0.0.0.0", "--port", "1"}, env);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const char* expected[] = {
      " INFO talvoren: Starting gateway server (profile=default)",
      " INFO talvoren_gateway: Gateway started with no platform adapters",
      " INFO talvoren: Gateway started — listening on platforms",
      " ERROR talvoren: Gateway serve error: Gateway not started — call start() first or use "
      "serve() directly",
  };
  // Each line is searched from the previous match onward, so the four lines must appear in this
  // order.
  std::size_t at = 0;
  for (const char* line : expected) {
    const auto found = result.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << result.out;
    at = found;
  }
  EXPECT_EQ(result.out.find("0.0.0.0"), std::string::npos);
  EXPECT_EQ(result.out.find("platform added"), std::string::npos);
}

TEST_F(ServeCommandTest, TelegramPollsUntilInterruptedAndNeverShowsTheToken) {
  // A configured bot token adds the Telegram platform. Its polling goes to the dead proxy and
  // fails, so it keeps retrying until interrupted.
  add_config("\n[platform.telegram]\nbot_token = \"123456:SECRETTOKEN\"\n");
  const auto out_path = home_ / "out.txt";
  const auto err_path = home_ / "err.txt";
  // Runs in the background with output sent to files, so the test can watch the log while the
  // process runs.
  const pid_t pid =
      testing::start_program({TALVOREN_BINARY, "serve"}, environment(), out_path, err_path);
  ASSERT_GE(pid, 0);
  // Checks the output file every 10 ms for up to 30 s until the first retry warning; on timeout it
  // still interrupts, and the assertions below report what is missing.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (read_file(out_path).find("Telegram poll error, retrying in 5s") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // SIGINT must lead to an orderly shutdown with status 0, not death by signal, as WIFEXITED
  // checks.
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string out = read_file(out_path);
  const std::string err = read_file(err_path);
  EXPECT_EQ(lines_with(out, "INFO talvoren: Telegram platform added").size(), 1u) << out;
  EXPECT_EQ(lines_with(out, "Platform 'telegram' started successfully").size(), 1u);
  EXPECT_EQ(lines_with(out, "Gateway started with 1 platform(s)").size(), 1u);
  const auto failed = lines_with(out,
                                 "ERROR talvoren_platform::telegram: Telegram getUpdates "
                                 "request failed");
  ASSERT_FALSE(failed.empty()) << out;
  // The first failure mentions 'connect', from the refused connection to the dead port.
  EXPECT_NE(failed[0].find("connect"), std::string::npos) << failed[0];
  EXPECT_FALSE(lines_with(out,
                          "WARN talvoren_platform::telegram: Telegram poll error, retrying "
                          "in 5s error=Network error: ")
                   .empty());
  EXPECT_EQ(lines_with(out, "INFO talvoren: Shutting down gateway...").size(), 1u);
  EXPECT_EQ(lines_with(out, "INFO talvoren_gateway: Gateway stopped").size(), 1u);
  // Shutdown is logged before the gateway reports that it has stopped.
  EXPECT_LT(out.find("Shutting down gateway..."), out.find("Gateway stopped"));
  // The token must appear in neither stream, not in error texts or in any logged request.
  EXPECT_EQ(out.find("SECRETTOKEN"), std::string::npos);
  EXPECT_EQ(err.find("SECRETTOKEN"), std::string::npos);
}

}  // namespace
}  // namespace talvoren
