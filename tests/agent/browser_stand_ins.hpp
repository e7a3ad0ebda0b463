// Test fixture for the browser manager: a fresh HOME, the stand-in package
// runner and npm first on PATH (scripted through FAKE_* variables), and a
// way to plant the browser cache and the stand-in daemon script, with a
// Node.js to run it. Kills every daemon that a test started.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/test_util.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace talvoren::testing {

// A `node` on PATH that runs JavaScript, or why there is none.
struct NodeSearch {
  std::optional<std::filesystem::path> node;
  std::string tried;  // each candidate and what it did, for the failure message
};

// Looks at every `node` on PATH in order, as the program's lookup would, but
// past any that does not run JavaScript (a stand-in some other test put
// first). Each candidate gets a few seconds, so a hanging one costs little.
inline NodeSearch find_javascript_node() {
  using namespace std::chrono_literals;
  NodeSearch search;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    const std::filesystem::path candidate = std::filesystem::path(dir) / "node";
    if (dir.empty() || ::access(candidate.c_str(), X_OK) != 0 ||
        std::filesystem::is_directory(candidate))
      continue;
    support::ProcessSpec spec;
    spec.argv = {candidate.string(), "-e", "process.stdout.write(process.release.name)"};
    spec.env["FAKE_LOG"] = std::nullopt;  // a stand-in must not log into a test's calls
    spec.stdout_spec.cap = 64;
    spec.stderr_spec.mode = support::OutputSpec::Mode::Null;
    spec.timeout = 5s;
    const auto ran = support::run_process(spec);
    if (ran && ran->exit_code == 0 && ran->stdout_bytes == "node") {
      search.node = candidate;
      return search;
    }
    search.tried += "\n  " + candidate.string() + ": " +
                    (!ran             ? ran.error()
                     : ran->timed_out ? std::string("no answer within 5 s")
                                      : "exit " + std::to_string(ran->exit_code) + ", printed \"" +
                                            ran->stdout_bytes + "\"");
  }
  return search;
}

class BrowserStandIns : public ::testing::Test {
 protected:
  static std::filesystem::path fixtures() {
    return std::filesystem::path(TALVOREN_FIXTURES) / "browser";
  }
  static std::filesystem::path stand_in_bin() { return fixtures() / "bin"; }
  static std::string stand_in_runner() { return (stand_in_bin() / "npx").string(); }

  void TearDown() override {
    const auto record = home.path() / ".talvoren" / "camoufox-daemon-spawn.log";
    if (!std::filesystem::exists(record)) return;
    const std::string text = read_file(record);
    const auto at = text.find("daemon_pid: ");
    if (at != std::string::npos) ::kill(std::stoi(text.substr(at + 12)), SIGKILL);
  }

  void set_env(const std::string& name, const std::string& value) {
    extra_env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }

  // Shell text run by the stand-ins, with `$HOME` meaning the test's HOME.
  void fake(const std::string& variable, const std::string& script) { set_env(variable, script); }

  void plant_browser() {
    write_file(cache() / "version.json", "{}");
    write_file(cache() / "camoufox", "");
  }

  // The program starts the daemon script as `node` from PATH. Puts a Node.js
  // that runs JavaScript first on PATH, or says why it cannot, so that a
  // test needing the daemon fails at once with that rather than waiting out
  // the start limit. Use as ASSERT_EQ(put_javascript_node_first(), "").
  [[nodiscard]] std::string put_javascript_node_first() {
    const NodeSearch search = find_javascript_node();
    if (!search.node)
      return "this test runs its stand-in daemon script with Node.js, which the program starts "
             "as `node` from PATH, and no `node` on PATH runs JavaScript (PATH=" +
             std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ")" +
             (search.tried.empty() ? std::string(": none found") : ":" + search.tried);
    const auto bin = home.path() / "node-bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(*search.node, bin / "node");
    set_env("PATH", bin.string() + ":" + std::getenv("PATH"));
    return "";
  }

  // daemon.js under the stand-in npm's global root.
  void plant_daemon_js() {
    const auto target = npm_root() / "camoufox-browser" / "dist" / "daemon.js";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(fixtures() / "daemon.js", target);
    fake("FAKE_NPM_ROOT", "echo " + npm_root().string());
  }

  std::filesystem::path cache() const { return home.path() / ".cache" / "camoufox"; }
  std::filesystem::path npm_root() const { return home.path() / "npm-root"; }
  std::filesystem::path data_dir() const { return home.path() / ".talvoren"; }
  std::filesystem::path socket() const {
    return home.path() / ".camoufox-browser" / "default.sock";
  }
  // Every stand-in command line, one a line; empty when none ran.
  std::string calls() const { return read_file(home.path() / "calls.log"); }

  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  ScopedEnv path_env{"PATH", stand_in_bin().string() + ":" + std::getenv("PATH")};
  ScopedEnv log_env{"FAKE_LOG", (home.path() / "calls.log").string()};
  ScopedEnv fetch_env{"FAKE_FETCH", std::nullopt};
  ScopedEnv retry_env{"FAKE_FETCH_RETRY", std::nullopt};
  ScopedEnv check_env{"FAKE_PKG_CHECK", std::nullopt};
  ScopedEnv root_env{"FAKE_NPM_ROOT", std::nullopt};
  ScopedEnv install_env{"FAKE_NPM_INSTALL", std::nullopt};
  ScopedEnv delay_env{"FAKE_DAEMON_DELAY_MS", std::nullopt};
  support::log::CaptureSink logs;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> extra_env_;
};

}  // namespace talvoren::testing
