/*
 * Checks the skills and memory commands in two ways: by calling their handlers in-process with
 * standard output and logs captured, and by running the real binary with a temporary HOME. The
 * handler tests take HOME and XDG_CONFIG_HOME from the fixture's scoped variables, while the
 * binary runs get an explicit environment instead. Together they fix each command's printed text,
 * and show that install, remove and export only log and that memory status creates the default
 * wing's directories. They also check that export writes no file and that invalid bytes in logged
 * paths appear as U+FFFD.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/handlers.hpp"
#include "common/test_util.hpp"
#include "support/log.hpp"

namespace talvoren::cli {
namespace {

namespace fs = std::filesystem;
using Level = support::log::Level;
using talvoren::testing::ScopedEnv;
using talvoren::testing::TempDir;

class CommandTest : public ::testing::Test {
 protected:
  // Runs a handler and returns what it printed on standard output.
  template <typename Action>
  std::string printed(CommandResult (*handler)(const Action&), const Action& action) {
    ::testing::internal::CaptureStdout();
    // Capture starts just before the handler and is read right after, so the text is only what
    // this one call printed. A handler returning an error still yields its output but fails the
    // has_value check.
    const CommandResult result = handler(action);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result.has_value());
    return out;
  }
  // Where the memory commands place the default wing under the temporary HOME.
  fs::path wing() const { return home_.path() / ".talvoren/palace/wings/default"; }

  TempDir home_;
  // Declared after home_, so the directory exists before these variables point into it.
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
};

TEST_F(CommandTest, SkillsList) {
  EXPECT_EQ(printed(cmd_skills, SkillsAction{SkillsAction::Kind::List, "", ""}),
            "No skills installed.\n");
}

TEST_F(CommandTest, SkillsInstallAndRemoveOnlyLog) {
  // The sink is created before both calls, so their log records are kept from trace level up.
  support::log::CaptureSink logs("trace");
  EXPECT_EQ(printed(cmd_skills, SkillsAction{SkillsAction::Kind::Install, "hub/x", ""}), "");
  EXPECT_EQ(printed(cmd_skills, SkillsAction{SkillsAction::Kind::Remove, "", "x"}), "");
  EXPECT_TRUE(
      logs.contains(Level::Info, "Skill install from hub/x (placeholder — integrate skill hub)"));
  EXPECT_TRUE(logs.contains(Level::Info, "Skill remove: x (placeholder)"));
  // Every record the two calls produced carries the talvoren target.
  for (const auto& record : logs.records()) EXPECT_EQ(record.target, "talvoren");
}

TEST_F(CommandTest, MemoryStatusCreatesTheWing) {
  EXPECT_EQ(printed(cmd_memory, MemoryAction{MemoryAction::Kind::Status, "", ""}),
            "Memory: initialized (in-memory)\n");
  // Status reports an in-memory store yet still creates the sessions and identity directories on
  // disk.
  EXPECT_TRUE(fs::is_directory(wing() / "sessions"));
  EXPECT_TRUE(fs::is_directory(wing() / "identity"));
}

TEST_F(CommandTest, MemoryQueryAndExport) {
  EXPECT_EQ(printed(cmd_memory, MemoryAction{MemoryAction::Kind::Query, "cats", ""}),
            "Memory query for: cats\n  (full memory query not yet implemented in CLI)\n");

  // The sink is opened only after the query, so its records come from the export alone.
  support::log::CaptureSink logs("trace");
  const fs::path target = home_.path() / "export.md";
  EXPECT_EQ(printed(cmd_memory, MemoryAction{MemoryAction::Kind::Export, "", target}), "");
  EXPECT_TRUE(logs.contains(Level::Info, "Exporting memory to " + target.string()));
  // Export logs its target but writes nothing there.
  EXPECT_FALSE(fs::exists(target));
}

// The real binary with a fresh HOME; logging off unless `log` says otherwise,
// so that standard output holds only what the command prints.
talvoren::testing::RunResult run_talvoren(const TempDir& home, std::vector<std::string> args,
                                          std::string log = "off") {
  // The binary and the -l flag go in front, so callers pass only the subcommand. With the default
  // "off", standard output holds only printed text.
  args.insert(args.begin(), {TALVOREN_BINARY, "-l", log});
  return talvoren::testing::run_program(args, {{"HOME", home.path().string()},
                                               {"XDG_CONFIG_HOME", std::nullopt},
                                               {"TALVOREN_CONFIG", std::nullopt},
                                               {"TALVOREN_LOG", std::nullopt},
                                               {"NO_COLOR", "1"}});
}

TEST(CommandBinaryTest, SkillsAndMemoryOutput) {
  const TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"skills", "list"}, "No skills installed.\n"},
      {{"skills", "install", "hub/x"}, ""},
      {{"skills", "remove", "x"}, ""},
      {{"memory", "status"}, "Memory: initialized (in-memory)\n"},
      {{"memory", "query", "cats"},
       "Memory query for: cats\n  (full memory query not yet implemented in CLI)\n"},
      {{"memory", "export", (home.path() / "out.md").string()}, ""},
  };
  // All cases share one HOME and run in order, so later cases find the wing that earlier ones
  // created. Each case must exit 0 with an empty standard error.
  for (const Case& c : cases) {
    const auto result = run_talvoren(home, c.args);
    // c.args[1] names the failing subcommand in each message.
    EXPECT_EQ(result.exit_code, 0) << c.args[1];
    EXPECT_EQ(result.out, c.out) << c.args[1];
    EXPECT_EQ(result.err, "") << c.args[1];
  }
  // The wing exists after the runs, while export still left no file behind.
  EXPECT_TRUE(fs::is_directory(home.path() / ".talvoren/palace/wings/default/sessions"));
  EXPECT_FALSE(fs::exists(home.path() / "out.md"));
}

TEST(CommandBinaryTest, MemoryLogsTheStoreAndTheExport) {
  const TempDir home;
  const fs::path target = home.path() / "out.md";
  // At info level the log lines come out on standard output, next to the command's own text.
  const auto result = run_talvoren(home, {"memory", "export", target.string()}, "info");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find(" INFO talvoren_memory::palace: MemPalace initialized for wing "
                            "'default' at " +
                            (home.path() / ".talvoren/palace/wings/default").string() + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(" INFO talvoren: Exporting memory to " + target.string() + "\n"),
            std::string::npos)
      << result.out;
}

TEST(CommandBinaryTest, PathsInLogLinesShowInvalidBytesAsReplacementCharacters) {
  const TempDir base;
  // A home path ending in a byte that is not valid UTF-8, which the file system accepts as is.
  const fs::path raw_home = base.path() / "h\xff";
  fs::create_directories(raw_home);
  // The expected spelling replaces that byte with the three UTF-8 bytes of U+FFFD.
  const std::string shown_home = base.path().string() + "/h\xEF\xBF\xBD";
  // Run directly rather than through run_talvoren, so that the raw home can be HOME and the log
  // level debug.
  const auto result = talvoren::testing::run_program(
      {TALVOREN_BINARY, "-l", "debug", "memory", "export", (raw_home / "out\xfe.md").string()},
      {{"HOME", raw_home.string()},
       {"XDG_CONFIG_HOME", std::nullopt},
       {"TALVOREN_CONFIG", std::nullopt},
       {"TALVOREN_LOG", std::nullopt},
       {"NO_COLOR", "1"}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // Both the home and the export file name carry an invalid byte, and each shows up as the
  // replacement character.
  for (const std::string& line : {
           "Using config dir: " + shown_home + "/.config/talvoren\n",
           "MemPalace initialized for wing 'default' at " + shown_home +
               "/.talvoren/palace/wings/default\n",
           "Exporting memory to " + shown_home + "/out\xEF\xBF\xBD.md\n",
       })
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
}

}  // namespace
}  // namespace talvoren::cli
