/*
 * Tests the service commands against a scripted `systemctl` that comes first on PATH and appends
 * each call's arguments as one line to calls.log. The fixture points HOME, XDG_CONFIG_HOME, USER,
 * SYSTEMCTL_LOG and PATH into a temporary root, so a test acts and then compares calls.log with
 * the exact call sequence it expects. Tests cover the unit text, install, remove and check, the
 * unknown-init-system path, the choice of user unit directory, and the two process helpers run_cmd
 * and run_cmd_for_output. Cases inside one test clear the log before acting, so each compares only
 * its own calls.
 */
#include "core/service.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/test_util.hpp"
#include "support/log.hpp"

namespace talvoren::core {
namespace {

using talvoren::testing::read_file;
using talvoren::testing::ScopedEnv;
using talvoren::testing::TempDir;
using talvoren::testing::write_file;

// Each constant is one calls.log line: the arguments of one systemctl call, ended by a line feed.
// Tests concatenate them in the order the calls must happen.
constexpr const char* kReload = "--user daemon-reload\n";
constexpr const char* kEnable = "--user enable talvoren.service\n";
constexpr const char* kStart = "--user start talvoren.service\n";
constexpr const char* kStop = "--user stop talvoren.service\n";
constexpr const char* kDisable = "--user disable talvoren.service\n";
constexpr const char* kIsActive = "--user is-active talvoren.service\n";
constexpr const char* kIsEnabled = "--user is-enabled talvoren.service\n";

// A temporary home and configuration directory, and a PATH whose first entry
// holds the stand-in `systemctl` (it logs its arguments to $SYSTEMCTL_LOG and
// answers from SYSTEMCTL_<VERB>_OUT/_CODE/_SIGNAL).
class ServiceTest : public ::testing::Test {
 protected:
  // The initializers can use root_ because it is declared before the ScopedEnv members and so is
  // built first. PATH keeps /usr/bin and /bin after the fixture directory so `sh` and other tools
  // are still found.
  ServiceTest()
      : home_env_("HOME", (root_ / "home").string()),
        xdg_env_("XDG_CONFIG_HOME", (root_ / "xdg").string()),
        user_env_("USER", "alice"),
        log_env_("SYSTEMCTL_LOG", (root_ / "calls.log").string()),
        path_env_("PATH", std::string(TALVOREN_FIXTURES) + "/bin:/usr/bin:/bin") {
    // Makes sure calls.log exists and is empty, so calls() has a file to read even when no
    // systemctl call was made.
    write_file(root_ / "calls.log", "");
  }

  std::string calls() const { return read_file(root_ / "calls.log"); }
  // Lies under root_/xdg because XDG_CONFIG_HOME points there and is absolute.
  std::filesystem::path unit_path() const {
    return root_ / "xdg" / "systemd" / "user" / "talvoren.service";
  }
  // The content is minimal because check_service only needs the file to exist to report the unit
  // as installed.
  void write_unit() const { write_file(unit_path(), "[Unit]\n"); }

  TempDir root_;
  ScopedEnv home_env_, xdg_env_, user_env_, log_env_, path_env_;
};

// The golden unit text; it ends without a line feed.
std::string expected_unit(const std::string& binary, const std::string& user,
                          const std::string& home) {
  // Named arguments are inserted verbatim, with no quoting or escaping. The raw string keeps the
  // em dash and the exact blank lines of the unit.
  return fmt::format(R"([Unit]
Description=TalVoren v2.0 — AI Agent Platform
After=network.target network-online.target
Wants=network-online.target

[Service]
Type=simple
User={user}
Group={user}
ExecStart={binary} serve --host 127.0.0.1 --port 8777
Restart=on-failure
RestartSec=5
TimeoutStopSec=10
KillMode=mixed
StandardOutput=append:{home}/.talvoren/service.log
StandardError=append:{home}/.talvoren/service.log

# Environment
Environment=TALVOREN_CONFIG={home}/.config/talvoren/config.toml
Environment=TALVOREN_LOG=info

# Security hardening
NoNewPrivileges=true
PrivateTmp=true
ProtectHome=read-only
ProtectSystem=strict
ReadWritePaths={home}/.talvoren {home}/.config/talvoren

[Install]
WantedBy=multi-user.target)",
                     fmt::arg("binary", binary), fmt::arg("user", user), fmt::arg("home", home));
}

// The binary path holds a space and must appear in ExecStart unquoted, exactly as given.
TEST(ServiceUnit, InsertsValuesAsTheyAre) {
  EXPECT_EQ(service_unit_text("/opt/tal voren/talvoren", "bob", "/home/bob"),
            expected_unit("/opt/tal voren/talvoren", "bob", "/home/bob"));
}

// When USER is set it becomes User and Group. When USER is unset the unit falls back to root.
TEST_F(ServiceTest, InstallWritesTheUnitAndStartsIt) {
  struct Case {
    std::optional<std::string> user;
    std::string expected_user;
  } cases[] = {{"alice", "alice"}, {std::nullopt, "root"}};
  // These answers make the final status queries report the unit as running and enabled.
  ScopedEnv active("SYSTEMCTL_IS_ACTIVE_OUT", "active");
  ScopedEnv enabled("SYSTEMCTL_IS_ENABLED_OUT", "enabled");
  // install_service writes the running executable's path into ExecStart, so the expected text
  // takes it from /proc/self/exe.
  const std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    ScopedEnv user("USER", c.user);
    // Clearing the log here keeps the second case's call list from also holding the first case's
    // calls.
    write_file(root_ / "calls.log", "");
    support::log::CaptureSink logs("info");
    auto status = install_service();
    ASSERT_TRUE(status.has_value()) << status.error().display();
    EXPECT_EQ(read_file(unit_path()),
              expected_unit(binary, c.expected_user, (root_ / "home").string()));
    // The `--version` probe that detects systemd comes first. Then come the reload, enable and
    // start, and last the two status queries.
    EXPECT_EQ(calls(),
              std::string("--version\n") + kReload + kEnable + kStart + kIsActive + kIsEnabled);
    EXPECT_TRUE(status->installed && status->running && status->auto_start);
    // details joins the is-active and is-enabled answers with a line feed.
    EXPECT_EQ(status->details, "Active: active\nEnabled: enabled");
    EXPECT_TRUE(logs.contains(support::log::Level::Info, "Detected init system: systemd"));
    EXPECT_TRUE(logs.contains("Wrote systemd service to " + unit_path().string()));
    EXPECT_TRUE(logs.contains("TalVoren systemd service installed and started"));
  }
}

// In the first case enable exits with 1, so start never runs. In the second case start is killed
// by a signal, which has no exit code and is shown as `None`. Either way the error names the
// failing program and its status.
TEST_F(ServiceTest, InstallStopsAtTheFirstFailingCommand) {
  struct Case {
    const char* variable;
    const char* value;
    std::string error;
    std::string calls;
  } cases[] = {
      {"SYSTEMCTL_ENABLE_CODE", "1", "IO error: systemctl exited with status Some(1)",
       std::string("--version\n") + kReload + kEnable},
      {"SYSTEMCTL_START_SIGNAL", "TERM", "IO error: systemctl exited with status None",
       std::string("--version\n") + kReload + kEnable + kStart},
  };
  for (const auto& c : cases) {
    ScopedEnv failing(c.variable, c.value);
    write_file(root_ / "calls.log", "");
    auto status = install_service();
    ASSERT_FALSE(status.has_value()) << c.variable;
    EXPECT_EQ(status.error().display(), c.error);
    EXPECT_EQ(calls(), c.calls);
    // A failed install leaves the unit file in place.
    EXPECT_TRUE(std::filesystem::exists(unit_path())) << "the written unit stays";
  }
}

// Making root_/xdg a regular file makes creating xdg/systemd/user fail. The error names that
// directory and appends the OS message.
TEST_F(ServiceTest, InstallReportsAConfigDirectoryThatCannotBeCreated) {
  write_file(root_ / "xdg", "a file, not a directory");
  auto status = install_service();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().display(), "IO error: Cannot create systemd user dir " +
                                          (root_ / "xdg/systemd/user").string() +
                                          ": Not a directory (os error 20)");
}

// The loop runs once with the unit present and once after it is gone. Stop exits with 5, yet
// remove still succeeds and goes on to disable and reload, so a failing stop does not end it. Only
// the log line about removing the file depends on whether the file existed.
TEST_F(ServiceTest, RemoveStopsDisablesDeletesAndReloads) {
  for (bool unit_present : {true, false}) {
    if (unit_present) write_unit();
    write_file(root_ / "calls.log", "");
    ScopedEnv stop_fails("SYSTEMCTL_STOP_CODE", "5");
    support::log::CaptureSink logs("info");
    auto removed = remove_service();
    ASSERT_TRUE(removed.has_value()) << removed.error().display();
    EXPECT_EQ(calls(), std::string("--version\n") + kStop + kDisable + kReload);
    EXPECT_FALSE(std::filesystem::exists(unit_path()));
    EXPECT_EQ(logs.contains("Removed systemd service file: " + unit_path().string()), unit_present);
  }
}

// running is true only when the trimmed is-active output is `active`, so `activating` gives false
// and `  active  ` gives true. An is-active answer with a nonzero code leaves the Active part
// empty while its line feed remains ("\nEnabled: enabled"). A failing is-enabled adds no Enabled
// line. auto_start is true only for `enabled`, so `static` gives false.
TEST_F(ServiceTest, CheckReadsTheServiceManagersAnswers) {
  struct Case {
    const char* active_out;
    const char* active_code;
    const char* enabled_out;
    const char* enabled_code;
    bool running, auto_start;
    const char* details;
  } cases[] = {
      {"active", "0", "enabled", "0", true, true, "Active: active\nEnabled: enabled"},
      {"inactive", "3", "enabled", "0", false, true, "\nEnabled: enabled"},
      {"activating", "0", "disabled", "1", false, false, "Active: activating"},
      {"  active  ", "0", "static", "0", true, false, "Active: active\nEnabled: static"},
  };
  // Written once, before the loop, so every case sees an installed unit.
  write_unit();
  for (const auto& c : cases) {
    ScopedEnv a("SYSTEMCTL_IS_ACTIVE_OUT", c.active_out),
        ac("SYSTEMCTL_IS_ACTIVE_CODE", c.active_code), e("SYSTEMCTL_IS_ENABLED_OUT", c.enabled_out),
        ec("SYSTEMCTL_IS_ENABLED_CODE", c.enabled_code);
    auto status = check_service();
    EXPECT_EQ(status.name, "talvoren");
    EXPECT_EQ(status.init_system, "systemd");
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.running, c.running) << c.active_out;
    EXPECT_EQ(status.auto_start, c.auto_start) << c.enabled_out;
    EXPECT_EQ(status.details, c.details);
  }
}

// With no unit file, only the detection probe runs, and no status query is made.
TEST_F(ServiceTest, CheckWithoutAUnitRunsNoQuery) {
  auto status = check_service();
  EXPECT_FALSE(status.installed || status.running || status.auto_start);
  EXPECT_EQ(status.init_system, "systemd");
  EXPECT_EQ(status.details, "Not installed");
  EXPECT_EQ(calls(), "--version\n");
}

// An empty directory as PATH hides systemctl, so detection finds no supported init system.
TEST_F(ServiceTest, UnknownInitSystemWhenSystemctlCannotBeFound) {
  ScopedEnv path("PATH", (root_ / "empty").string());
  std::filesystem::create_directories(root_ / "empty");
  EXPECT_EQ(InitSystem::detect(), InitSystem::Kind::Unknown);

  auto status = check_service();
  EXPECT_EQ(status.name, "talvoren");
  EXPECT_EQ(status.init_system, "unknown");
  EXPECT_FALSE(status.installed || status.running || status.auto_start);
  EXPECT_EQ(status.details, "Unknown init system. Supported: systemd (Linux), launchd (macOS).");

  auto installed = install_service();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().display(),
            "IO error: No supported init system detected. Supported: systemd (Linux), launchd "
            "(macOS).\nYou can still run TalVoren manually: `talvoren run` or `talvoren serve`");
  auto removed = remove_service();
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(removed.error().display(), "IO error: No supported init system detected.");
  // Install failed before it created any directory.
  EXPECT_FALSE(std::filesystem::exists(root_ / "xdg"));
}

// Only an absolute XDG_CONFIG_HOME is used. An empty, relative or unset value falls back to
// HOME/.config.
TEST_F(ServiceTest, UserDirectoryFollowsAnAbsoluteXdgConfigHomeOnly) {
  const std::string home = (root_ / "home").string();
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  } cases[] = {
      {(root_ / "xdg").string(), (root_ / "xdg/systemd/user").string()},
      {"", home + "/.config/systemd/user"},
      {"relative/dir", home + "/.config/systemd/user"},
      {std::nullopt, home + "/.config/systemd/user"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(systemd_user_dir().string(), c.expected) << c.xdg.value_or("(unset)");
  }
  // An empty value also decides where install_service writes the unit file.
  ScopedEnv xdg("XDG_CONFIG_HOME", "");
  ASSERT_TRUE(install_service().has_value());
  EXPECT_TRUE(std::filesystem::exists(home + "/.config/systemd/user/talvoren.service"));
}

// Success yields no error, and a nonzero exit is shown as `Some(code)`. A death by signal is shown
// as `None`. A program that cannot be started gives "Failed to execute" followed by the OS
// message.
TEST(ServiceCommands, RunCmdOutcomes) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string error;  // empty: success
  } cases[] = {
      {"sh", {"-c", "exit 0"}, ""},
      {"sh", {"-c", "exit 1"}, "IO error: sh exited with status Some(1)"},
      {"sh", {"-c", "kill -KILL $$"}, "IO error: sh exited with status None"},
      {"tv-no-such-program",
       {},
       "IO error: Failed to execute tv-no-such-program: No such file or "
       "directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto result = run_cmd(c.program, c.args);
    // Success maps to the empty string so that it can be compared with the case's expected error.
    EXPECT_EQ(result ? std::string() : result.error().display(), c.error) << c.args.size();
  }
}

// Folds a result into one string so the expectations below can compare successes and failures
// alike.
std::string error_of(const std::expected<std::string, std::string>& result) {
  return result ? "(success)" : result.error();
}

// On success stdout is returned untrimmed and stderr is dropped. On a nonzero exit the error is
// the program name plus the trimmed stderr, and stdout is discarded.
TEST(ServiceCommands, RunCmdForOutputOutcomes) {
  EXPECT_EQ(run_cmd_for_output("sh", {"-c", "printf ' out \\n'; echo noise >&2"}).value_or("?"),
            " out \n");
  EXPECT_EQ(
      error_of(run_cmd_for_output("sh", {"-c", "echo partial; printf '\\n why \\n' >&2; exit 4"})),
      "sh failed: why");
  EXPECT_EQ(error_of(run_cmd_for_output("tv-no-such-program", {})),
            "Failed to execute tv-no-such-program: No such file or directory (os error 2)");
  // The probe runs with no standard input: `cat` ends at once.
  EXPECT_EQ(run_cmd_for_output("cat", {}).value_or("?"), "");
}

}  // namespace
}  // namespace talvoren::core
