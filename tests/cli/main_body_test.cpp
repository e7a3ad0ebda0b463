/*
 * Checks the program's top-level behaviour: exit statuses, start-up log lines, the colour choice
 * and the layout of error text. Most tests run the real binary through run_talvoren. It clears the
 * program's own variables and points HOME at one temporary directory shared by every call in the
 * process, so callers name only the variables they need. One test forks and drops to an unknown
 * user to run with no home directory. The last test calls format_command_error directly with a
 * message and its causes.
 */
#include "cli/main_body.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/test_util.hpp"
#include "core/error.hpp"

namespace talvoren::cli {
namespace {

using talvoren::testing::RunResult;
using talvoren::testing::TempDir;

// Runs the real binary with a fresh HOME and none of our variables set.
RunResult run_talvoren(std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> env = {}) {
  // Static: created on the first call and reused by every later call that does not pass its own
  // HOME.
  static const TempDir home;
  args.insert(args.begin(), TALVOREN_BINARY);
  // try_emplace keeps any value the caller already put in env and only fills the gaps, so a test's
  // NO_COLOR, TALVOREN_LOG or HOME wins over these defaults.
  for (const char* name : {"TALVOREN_CONFIG", "TALVOREN_LOG", "NO_COLOR", "XDG_CONFIG_HOME"})
    env.try_emplace(name, std::nullopt);
  env.try_emplace("HOME", home.path().string());
  return talvoren::testing::run_program(args, env);
}

TEST(MainBodyTest, ExitStatusesOfTheRealBinary) {
  const auto version = run_talvoren({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "talvoren 2.0.0\n");
  EXPECT_EQ(version.err, "");

  const auto skills = run_talvoren({"skills"});
  // Usage errors exit with 2 and write to stderr only; `skills` without a subcommand prints its
  // help there.
  EXPECT_EQ(skills.exit_code, 2);
  EXPECT_EQ(skills.out, "");
  EXPECT_TRUE(skills.err.starts_with("Manage skills\n\nUsage: talvoren skills <COMMAND>\n"))
      << skills.err;

  // 70000 is above the largest port number, 65535, so argument parsing rejects it with status 2
  // and nothing on stdout.
  const auto port = run_talvoren({"serve", "--port", "70000"});
  EXPECT_EQ(port.exit_code, 2);
  EXPECT_EQ(port.out, "");
  EXPECT_TRUE(port.err.starts_with("error: invalid value '70000' for '--port <PORT>'")) << port.err;

  // Unlike the usage errors, the help command writes to stdout and exits 0.
  const auto help = run_talvoren({"help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("TalVoren v2.0")) << help.out;
}

TEST(MainBodyTest, BadDirectiveIsNotedAndTheRestApplies) {
  // One valid directive and one invalid: the invalid one is reported on stderr and skipped, while
  // `debug` still takes effect, as the DEBUG start-up line shows.
  const auto result = run_talvoren({"-l", "debug,talvoren=bogus", "init"}, {{"NO_COLOR", "1"}});
  EXPECT_TRUE(result.err.starts_with(
      "ignoring `talvoren=bogus`: error parsing level filter: expected one of \"off\", "
      "\"error\", \"warn\", \"info\", \"debug\", \"trace\", or a number 0-5\n"))
      << result.err;
  EXPECT_NE(result.out.find(" DEBUG talvoren: TalVoren v2.0 starting (profile: default)\n"),
            std::string::npos)
      << result.out;
}

TEST(MainBodyTest, StartUpLinesShowTheConfigPath) {
  // -c and -P set the config path and profile. The path holds a space, so the test sees it quoted
  // inside Some(...) and plain in the config-dir line. NO_COLOR is non-empty, so there is no
  // colour.
  const auto given = run_talvoren({"-l", "debug", "-c", "/etc/other dir", "-P", "work", "init"},
                                  {{"NO_COLOR", "x"}});
  EXPECT_NE(given.out.find("DEBUG talvoren: TalVoren v2.0 starting (profile: work)\n"),
            std::string::npos);
  EXPECT_NE(given.out.find("DEBUG talvoren: Config path: Some(\"/etc/other dir\")\n"),
            std::string::npos)
      << given.out;
  EXPECT_NE(given.out.find("DEBUG talvoren: Using config dir: /etc/other dir\n"),
            std::string::npos);

  const TempDir home;
  // With no path given, the config dir falls back to HOME/.config/talvoren, and TALVOREN_LOG alone
  // raises the filter to debug.
  const auto absent =
      run_talvoren({"init"}, {{"NO_COLOR", "x"}, {"TALVOREN_LOG", "debug"}, {"HOME", home.path()}});
  EXPECT_NE(absent.out.find("DEBUG talvoren: Config path: None\n"), std::string::npos);
  EXPECT_NE(absent.out.find("DEBUG talvoren: Using config dir: " + home.path().string() +
                            "/.config/talvoren\n"),
            std::string::npos)
      << absent.out;

  // The default filter shows none of them.
  EXPECT_EQ(run_talvoren({"init"}).out.find("DEBUG"), std::string::npos);
}

TEST(MainBodyTest, ColourFollowsNoColor) {
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  };
  // Unset or empty NO_COLOR keeps colour; any non-empty value turns it off.
  for (const auto& c : {Case{std::nullopt, true}, Case{"", true}, Case{"1", false}}) {
    const auto result = run_talvoren({"-l", "debug", "init"}, {{"NO_COLOR", c.no_color}});
    ASSERT_NE(result.out.find("Config path: None"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\x1b[") != std::string::npos, c.coloured)
        << c.no_color.value_or("(unset)");
    if (c.coloured) {
      // The coloured prefix: the level in blue, then the target and colon dimmed, each followed by
      // a reset.
      EXPECT_NE(result.out.find("\x1b[34mDEBUG\x1b[0m \x1b[2mtalvoren\x1b[0m\x1b[2m:\x1b[0m "),
                std::string::npos);
    }
  }
}

TEST(MainBodyTest, NoHomeDirectoryIsAnErrorNotACrash) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take on a user without a database entry";
  // A copy the other user can run: the build tree may sit in a private
  // directory such as /root.
  const TempDir bin;
  const auto binary = bin / "talvoren";
  std::filesystem::copy_file(TALVOREN_BINARY, binary);
  std::filesystem::permissions(
      bin.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
  // Only the child's stderr goes through this pipe, so the parent can read the error text.
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // In the child, stderr now writes into the pipe. HOME and TALVOREN_CONFIG are removed, so the
    // program can only look up a home through the user database.
    dup2(err[1], 2);
    close(err[0]);
    unsetenv("HOME");
    unsetenv("TALVOREN_CONFIG");
    // A user id that the user database does not know.
    if (setgid(54321) != 0 || setuid(54321) != 0) _exit(126);
    execl(binary.c_str(), binary.c_str(), "init", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes its write end so that read returns end of file once the child exits; without
  // this the loop below would never end.
  close(err[1]);
  std::string text;
  char buffer[512];
  // Appends chunks until read returns 0 at end of file or -1 on error.
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(text, "Error: Cannot determine home directory\n");
}

TEST(MainBodyTest, ErrorLayoutWithCauses) {
  // An IO error built from ENOENT: its display wraps the OS message, and a single cause is printed
  // unnumbered under 'Caused by:'.
  const auto io = core::AgentError::io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(format_command_error({io.display(), {*io.cause()}}),
            "Error: IO error: No such file or directory (os error 2)\n"
            "\n"
            "Caused by:\n"
            "    No such file or directory (os error 2)\n");
  EXPECT_EQ(format_command_error({"'init' is not available yet", {}}),
            "Error: 'init' is not available yet\n");
  // Several causes are numbered from 0, and a cause spanning lines has its later lines indented to
  // line up under the text after the number.
  EXPECT_EQ(format_command_error({"outer", {"middle", "inner\nsecond line"}}),
            "Error: outer\n"
            "\n"
            "Caused by:\n"
            "    0: middle\n"
            "    1: inner\n"
            "       second line\n");
  // Escape sequences and carriage returns are removed from both the message and its causes before
  // layout.
  EXPECT_EQ(
      format_command_error({"bad \x1b]52;c;aGk=\x07line\x1b[2J", {"in \x1b]0;T\x1b\\file\r"}}),
      "Error: bad line\n"
      "\n"
      "Caused by:\n"
      "    in file\n");
}

}  // namespace
}  // namespace talvoren::cli
