// Test fixture for the browser manager: a fresh HOME, the stand-in package
// runner and npm first on PATH (scripted through FAKE_* variables), and a
// way to plant the browser cache and the stand-in daemon script. Kills every
// daemon that a test started.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/test_util.hpp"
#include "support/log.hpp"

namespace talvoren::testing {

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
