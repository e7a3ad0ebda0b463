// `setup` and `platform configure` with their answers piped in. Without a
// terminal every text prompt counts as cancelled, so these runs cover the
// menus, the yes/no questions, the command lines and the file handling; the
// terminal runs are in wizard_terminal_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/test_util.hpp"

namespace talvoren::cli {
namespace {

namespace fs = std::filesystem;
using talvoren::testing::RunResult;
using talvoren::testing::TempDir;

// Fixture giving each test a fresh temporary HOME, so every path the wizard writes to lands inside
// it and is discarded afterwards.
class WizardCommandsTest : public ::testing::Test {
 protected:
  // Puts the binary in front as argv[0] and pipes `answers` to stdin. XDG_CONFIG_HOME and
  // TALVOREN_CONFIG get no value, so config_path() under HOME is the only place the file is
  // expected. NO_COLOR keeps the expected text free of colour codes.
  RunResult run(std::vector<std::string> args, const std::string& answers) {
    args.insert(args.begin(), TALVOREN_BINARY);
    return talvoren::testing::run_program(args,
                                          {{"HOME", home_.path().string()},
                                           {"XDG_CONFIG_HOME", std::nullopt},
                                           {"TALVOREN_CONFIG", std::nullopt},
                                           {"TALVOREN_LOG", "info"},
                                           {"NO_COLOR", "1"}},
                                          answers);
  }
  // The file every test checks, under HOME/.config, which is where the wizard writes when neither
  // override variable is set.
  fs::path config_path() const { return home_.path() / ".config/talvoren/config.toml"; }

  TempDir home_;
};

// Substring check used by the assertions below; an empty `part` always matches.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each case must exit 0 and leave no config file. The cases differ only in whether the wizard
// prints its own info line before the final plain "Setup cancelled.".
TEST_F(WizardCommandsTest, SetupCancelledWritesNoFile) {
  struct Case {
    std::string name;
    std::string answers;
    bool wizard_line;  // the wizard's own "Setup cancelled." status line
  };
  // "9" is outside the menu, so the wizard asks again and the following "0" ends it. "2" picks a
  // provider whose next step is the base URL text prompt, and that prompt is cancelled because
  // there is no terminal.
  const Case cases[] = {
      {"menu 0", "0\n", true},
      {"end of input at the menu", "", true},
      {"invalid, then 0", "9\n0\n", true},
      // A text prompt without a terminal is a cancel without a message.
      {"no terminal for the base URL", "2\n", false},
  };
  for (const Case& c : cases) {
    const auto result = run({"setup"}, c.answers);
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_TRUE(contains(result.out, "INFO talvoren: Starting setup wizard\n")) << c.name;
    // Without the wizard line, only a bare newline ends the unanswered prompt's line before the
    // final message.
    const std::string tail =
        c.wizard_line ? "ℹ️  Setup cancelled.\nSetup cancelled.\n" : "\nSetup cancelled.\n";
    // ends_with rather than contains, so nothing may be printed after the cancel message.
    EXPECT_TRUE(result.out.ends_with(tail)) << c.name << "\n" << result.out;
    EXPECT_FALSE(fs::exists(config_path())) << c.name;
  }
}

// Answers: "y" for Telegram, "n" for Discord, and an empty line that takes the [Y/n] default for
// the save.
TEST_F(WizardCommandsTest, PlatformWithoutTokensWritesOnlyTheHeader) {
  // Yes to Telegram, but the token prompt has no terminal: skipped.
  const auto result = run({"platform", "configure"}, "y\nn\n\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(contains(result.out, "INFO talvoren: Starting platform configuration wizard\n"));
  EXPECT_TRUE(contains(result.out,
                       "Configure Telegram bot? [y/N]: \nℹ️  Telegram configuration skipped\n"))
      << result.out;
  EXPECT_TRUE(contains(result.out,
                       "  Telegram: ❌ not configured\n  Discord:  ❌ not configured\n\n"
                       "Save platform configuration? [Y/n]: ✅ Platform config saved to " +
                           config_path().string() + "\n"))
      << result.out;
  EXPECT_TRUE(
      result.out.ends_with("  Run:  talvoren serve\n"
                           "  This starts the gateway server that listens on all configured\n"
                           "  platforms and processes messages through your TalVoren agent.\n\n"
                           "✅ Platform configuration saved!\n"
                           "   Run 'talvoren serve' to start the gateway.\n"))
      << result.out;
  // The first run creates the file, so it holds only a blank line followed by the table header.
  EXPECT_EQ(testing::read_file(config_path()), "\n[platform]\n");

  // A second run never adds a second header.
  EXPECT_EQ(run({"platform", "configure"}, "n\nn\ny\n").exit_code, 0);
  EXPECT_EQ(testing::read_file(config_path()), "[platform]\n");
}

// Declines all three questions. The old file, trailing blank lines included, must stay byte for
// byte.
TEST_F(WizardCommandsTest, DecliningTheSaveLeavesTheFile) {
  const std::string old = "[agent]\nname = \"x\"\n\n\n";
  testing::write_file(config_path(), old);
  const auto result = run({"platform", "configure"}, "n\nn\nn\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out.ends_with(
      "ℹ️  Platform configuration cancelled.\nPlatform configuration cancelled.\n"))
      << result.out;
  EXPECT_EQ(testing::read_file(config_path()), old);
}

TEST_F(WizardCommandsTest, AFailedWriteKeepsTheOldFileAndIsReported) {
  const std::string old = "[agent]\nname = \"x\"\n";
  testing::write_file(config_path(), old);
  // A known mode, so the stat at the end can prove that the permissions survive the failed write.
  chmod(config_path().c_str(), 0644);
  // No byte may be written to any file.
  const auto result = talvoren::testing::run_program(
      {"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" platform configure", TALVOREN_BINARY},
      {{"HOME", home_.path().string()},
       {"XDG_CONFIG_HOME", std::nullopt},
       {"TALVOREN_LOG", "info"},
       {"NO_COLOR", "1"}},
      "n\nn\ny\n");
  // The failure is reported on stderr and as an ERROR log line on stdout, yet the exit code stays
  // 0.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "Platform setup error: File too large (os error 27)\n");
  EXPECT_TRUE(contains(result.out,
                       "ERROR talvoren: Platform wizard failed: File too large (os error 27)\n"))
      << result.out;
  EXPECT_EQ(testing::read_file(config_path()), old);
  // Counts the entries in the config directory. 1 means only config.toml is there, so no sibling
  // is left over from the failed write.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(config_path().parent_path()), fs::directory_iterator()),
      1)
      << "no temporary file is left";
  struct stat info {};
  ASSERT_EQ(stat(config_path().c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits from st_mode, leaving only the permissions to
  // compare.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace talvoren::cli
