/*
 * Drives cmd_service for each action with standard output and standard error captured. The fixture
 * points HOME and XDG_CONFIG_HOME into a temporary directory and puts the fixtures' bin directory,
 * with its systemctl, first on PATH. That systemctl's answers come from environment variables the
 * fixture and the tests set, so each test controls what status and install report. The tests check
 * exact texts, that failures go to standard error yet still return success, and that control
 * sequences in systemctl's answers never reach the terminal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/handlers.hpp"
#include "common/test_util.hpp"

namespace talvoren::cli {
namespace {

using talvoren::testing::ScopedEnv;
using talvoren::testing::TempDir;
using talvoren::testing::write_file;

struct Printed {
  bool ok;
  std::string out;
  std::string err;
};

// Starts both captures before the call and reads them after; ok is true when cmd_service returned
// a value, which even the failing cases do.
Printed run_service(ServiceAction action) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bool ok = cmd_service(action).has_value();
  std::string out = ::testing::internal::GetCapturedStdout();
  return {ok, out, ::testing::internal::GetCapturedStderr()};
}

// A temporary home with the stand-in `systemctl` first on PATH.
class ServiceCommandTest : public ::testing::Test {
 protected:
  // SYSTEMCTL_LOG is unset, and systemctl's default answers are active and enabled, as the first
  // status test expects.
  ServiceCommandTest()
      : home_("HOME", (root_ / "home").string()),
        xdg_("XDG_CONFIG_HOME", (root_ / "xdg").string()),
        path_("PATH", std::string(TALVOREN_FIXTURES) + "/bin:/usr/bin:/bin"),
        log_("SYSTEMCTL_LOG", std::nullopt),
        active_("SYSTEMCTL_IS_ACTIVE_OUT", "active"),
        enabled_("SYSTEMCTL_IS_ENABLED_OUT", "enabled") {}

  // Points PATH at an empty directory so no systemctl is found; it replaces the value path_ set.
  void without_systemctl() {
    std::filesystem::create_directories(root_ / "empty");
    setenv("PATH", (root_ / "empty").c_str(), 1);
  }
  // The unit file lives under XDG_CONFIG_HOME, here root_/xdg/systemd/user/talvoren.service.
  std::filesystem::path unit_path() const {
    return root_ / "xdg" / "systemd" / "user" / "talvoren.service";
  }

  // Must stay declared before the ScopedEnv members, because members are built in declaration
  // order and their initialisers read root_.
  TempDir root_;
  ScopedEnv home_, xdg_, path_, log_, active_, enabled_;
};

// Any file at unit_path counts as installed; Details joins the two answers across a line feed.
TEST_F(ServiceCommandTest, StatusOfAnActiveEnabledUnit) {
  write_file(unit_path(), "[Unit]\n");
  auto printed = run_service(ServiceAction::Status);
  EXPECT_TRUE(printed.ok);
  EXPECT_EQ(printed.out,
            "📊 TalVoren Service Status\n"
            "   Name: talvoren\n"
            "   Init System: systemd\n"
            "   Installed: ✅ Yes\n"
            "   Running: ✅ Yes\n"
            "   Auto-start: ✅ Enabled\n"
            "   Details: Active: active\n"
            "Enabled: enabled\n");
  EXPECT_EQ(printed.err, "");
}

// Without systemctl the init system is unknown, yet status still succeeds and adds the install
// hint.
TEST_F(ServiceCommandTest, StatusWithoutSystemctlShowsTheInstallHint) {
  without_systemctl();
  auto printed = run_service(ServiceAction::Status);
  EXPECT_TRUE(printed.ok);
  EXPECT_EQ(printed.out,
            "📊 TalVoren Service Status\n"
            "   Name: talvoren\n"
            "   Init System: unknown\n"
            "   Installed: ❌ No\n"
            "   Running: ❌ No\n"
            "   Auto-start: ❌ Disabled\n"
            "   Details: Unknown init system. Supported: systemd (Linux), launchd (macOS).\n"
            "\n"
            "   💡 Install with: talvoren service install\n");
}

TEST_F(ServiceCommandTest, InstallThenRemove) {
  auto installed = run_service(ServiceAction::Install);
  EXPECT_TRUE(installed.ok);
  EXPECT_EQ(installed.out,
            "📦 Installing TalVoren system service...\n"
            "✅ TalVoren service installed successfully!\n"
            "   Init system: systemd\n"
            "   Status: Active: active\n"
            "Enabled: enabled\n"
            "\n"
            "   TalVoren will now start automatically on boot.\n");
  EXPECT_TRUE(std::filesystem::exists(unit_path()));

  // Remove prints the same success text and nothing on standard error whether or not a unit
  // exists.
  for (int round = 0; round < 2; ++round) {  // the second time there is no unit
    auto removed = run_service(ServiceAction::Remove);
    EXPECT_TRUE(removed.ok);
    EXPECT_EQ(removed.out,
              "🗑️  Removing TalVoren system service...\n"
              "✅ TalVoren service removed.\n");
    EXPECT_EQ(removed.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(unit_path()));
}

// Without an init system both actions report their failure on standard error, after the heading on
// standard output, and still return a value.
TEST_F(ServiceCommandTest, FailuresGoToStandardErrorAndStillSucceed) {
  without_systemctl();
  auto installed = run_service(ServiceAction::Install);
  EXPECT_TRUE(installed.ok);
  EXPECT_EQ(installed.out, "📦 Installing TalVoren system service...\n");
  EXPECT_EQ(installed.err,
            "❌ Failed to install service: IO error: No supported init system detected. "
            "Supported: systemd (Linux), launchd (macOS).\n"
            "You can still run TalVoren manually: `talvoren run` or `talvoren serve`\n"
            "   You can still run: talvoren run\n");

  auto removed = run_service(ServiceAction::Remove);
  EXPECT_TRUE(removed.ok);
  EXPECT_EQ(removed.out, "🗑️  Removing TalVoren system service...\n");
  EXPECT_EQ(removed.err,
            "❌ Failed to remove service: IO error: No supported init system detected.\n");
}

// What `systemctl` answers reaches the terminal as text: its sequences go,
// every other byte stays, in the status and in the install's report alike.
TEST_F(ServiceCommandTest, SystemctlAnswersAreShownWithoutTerminalControls) {
  struct Case {
    const char* name;
    std::string active;
    std::string enabled;
    std::string details;
  };
  // In both cases Running and Auto-start read No and Disabled, as the answers are not exactly
  // active and enabled; the tab and the UTF-8 check mark are kept.
  const Case cases[] = {
      {"well-behaved, unusual words", "activating (auto-restart) \xE2\x9C\x93\tx",
       "enabled-runtime",
       "Active: activating (auto-restart) \xE2\x9C\x93\tx\nEnabled: enabled-runtime"},
      {"clipboard write, title change, screen clear",
       "\x1b]52;c;aGk=\x07"
       "activating\x1b]0;pwned\x07 (auto-restart) \xE2\x9C\x93\tx",
       "\x1b[2J\x1b[Henabled-runtime\xC2\x9B"
       "2J",
       "Active: activating (auto-restart) \xE2\x9C\x93\tx\nEnabled: enabled-runtime2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv active("SYSTEMCTL_IS_ACTIVE_OUT", c.active);
    ScopedEnv enabled("SYSTEMCTL_IS_ENABLED_OUT", c.enabled);
    // Removes the unit left by the previous case so every install starts from nothing.
    std::filesystem::remove(unit_path());
    const auto installed = run_service(ServiceAction::Install);
    EXPECT_EQ(installed.out,
              "📦 Installing TalVoren system service...\n"
              "✅ TalVoren service installed successfully!\n"
              "   Init system: systemd\n"
              "   Status: " +
                  c.details +
                  "\n"
                  "\n"
                  "   TalVoren will now start automatically on boot.\n");
    const auto status = run_service(ServiceAction::Status);
    EXPECT_EQ(status.out,
              "📊 TalVoren Service Status\n"
              "   Name: talvoren\n"
              "   Init System: systemd\n"
              "   Installed: ✅ Yes\n"
              "   Running: ❌ No\n"
              "   Auto-start: ❌ Disabled\n"
              "   Details: " +
                  c.details + "\n");
    EXPECT_EQ(status.err, "");
  }
}

// What the install's own `systemctl` commands write reaches the terminal as
// text too: a well-behaved report as it is, a hostile one without its
// sequences.
TEST_F(ServiceCommandTest, InstallShowsWhatSystemctlSaysWithoutTerminalControls) {
  struct Case {
    const char* name;
    std::string said;
    std::string shown;
  };
  const std::string symlink =
      "Created symlink /h/.config/systemd/user/default.target.wants/talvoren.service \xE2\x86\x92 "
      "/h/.config/systemd/user/talvoren.service.";
  const Case cases[] = {
      {"well-behaved", symlink, symlink},
      {"clipboard write, title change, screen clear",
       "\x1b]52;c;aGk=\x07" + symlink + "\x1b]0;pwned\x07\x1b[2J\x1b[H\xC2\x9B" + "2J",
       symlink + "2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the text systemctl writes during the install, which must appear right after the heading
    // line.
    ScopedEnv enable("SYSTEMCTL_ENABLE_OUT", c.said);
    std::filesystem::remove(unit_path());
    const auto installed = run_service(ServiceAction::Install);
    EXPECT_NE(installed.out.find("📦 Installing TalVoren system service...\n" + c.shown + "\n"),
              std::string::npos)
        << installed.out;
    // Beyond the expected text, no ESC byte may appear anywhere in standard output.
    EXPECT_EQ(installed.out.find('\x1b'), std::string::npos) << installed.out;
  }
}

TEST_F(ServiceCommandTest, BinaryStatusWithoutAUnit) {
  // Runs the built program as its own process instead of calling cmd_service.
  auto result = talvoren::testing::run_program({TALVOREN_BINARY, "service", "status"});
  EXPECT_EQ(result.exit_code, 0);
  // The detection's log line comes first; the block closes the output.
  const std::string block =
      "📊 TalVoren Service Status\n"
      "   Name: talvoren\n"
      "   Init System: systemd\n"
      "   Installed: ❌ No\n"
      "   Running: ❌ No\n"
      "   Auto-start: ❌ Disabled\n"
      "   Details: Not installed\n"
      "\n"
      "   💡 Install with: talvoren service install\n";
  // Guards the substr below, whose start would wrap around if the output were shorter than the
  // block.
  ASSERT_GE(result.out.size(), block.size());
  EXPECT_EQ(result.out.substr(result.out.size() - block.size()), block);
  EXPECT_NE(result.out.find("Detected init system: systemd"), std::string::npos);
  EXPECT_LT(result.out.find("Detected init system"), result.out.find("📊"));
}

}  // namespace
}  // namespace talvoren::cli
