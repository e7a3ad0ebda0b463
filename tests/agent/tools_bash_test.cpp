/*
 * Tests for BashTool, each run through the `run` helper, which puts the command into the JSON
 * arguments and calls `execute`. They cover the refusal of destructive command prefixes, how
 * stdout, stderr and the exit status are laid out in one text, the working directory, the cap on
 * output size, the bound on memory use, and timeouts. `live_members` reads /proc to count the
 * processes still alive in one process group, so the timeout test can check that the whole group
 * was killed.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "agent/tools/builtin_tools.hpp"
#include "common/peak_memory.hpp"
#include "common/test_util.hpp"

namespace talvoren::agent::tools {
namespace {

using core::Json;
using testing::read_file;
using testing::TempDir;

std::expected<std::string, std::string> run(BashTool& tool, const std::string& command,
                                            Json extra = Json::object()) {
  // Other keys in `extra`, such as "workdir", pass through unchanged, and "command" is set last,
  // so it replaces any "command" already in `extra`.
  extra["command"] = command;
  return tool.execute(extra);
}

// Live (not zombie) processes whose process group is `pgid`.
int live_members(pid_t pgid) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // The command name in /proc/<pid>/stat is in parentheses and may itself hold spaces or ')', so
    // the fields are parsed from the last ')'. The state letter starts two bytes after it, past
    // the ") " pair, and is followed by the parent pid and the process group.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // 'Z' and 'X' entries have exited but are not yet reaped, so they do not count as still
    // running.
    if (pgrp == pgid && state != 'Z' && state != 'X') ++count;
  }
  return count;
}

TEST(BashTool, RefusesDestructivePrefixesOfTheTrimmedCommand) {
  BashTool tool;
  const std::pair<const char*, const char*> refused[] = {
      {"rm -rf /", "rm"},
      {"rm -rf /home/someone", "rm"},
      {"rm -rf /*", "rm"},
      {"   mkfs.ext4 /dev/null", "mkfs.ext4"},
      {"\t dd if=/dev/zero of=/dev/null", "dd"},
      {"mkfs\xC2\xA0x", "mkfs"},  // a no-break space ends the word too
  };
  for (const auto& [command, word] : refused) {
    SCOPED_TRACE(command);
    // The error names the refused word itself, for example "mkfs.ext4" for the whole first word of
    // the second case.
    EXPECT_EQ(run(tool, command).error(),
              fmt::format("Security: destructive command '{}' is blocked by default", word));
  }
  // Only the very start counts, byte for byte.
  for (const char* harmless : {"echo rm -rf /", "MKFS", "dd  if=/dev/null of=/dev/null"}) {
    SCOPED_TRACE(harmless);
    // "dd  if=…" with a doubled space runs, so the match is on exact leading bytes, not on the
    // first word alone.
    EXPECT_TRUE(run(tool, harmless).has_value());
  }
}

// The cases show the layout. Stdout comes as it is, stderr follows under "STDERR:\n" (after "\n"
// when stdout is not empty), and a nonzero exit adds "\n(exit code: N)". A process killed by a
// signal reports -1, and an empty or blank command succeeds with empty text.
TEST(BashTool, ResultLayout) {
  BashTool tool;
  const std::pair<const char*, const char*> cases[] = {
      {"true", ""},
      {"", ""},
      {"   ", ""},
      {"echo hi", "hi\n"},
      {"echo oops >&2; exit 1", "STDERR:\noops\n\n(exit code: 1)"},
      {"echo out; echo err >&2", "out\n\nSTDERR:\nerr\n"},
      {"exit 3", "\n(exit code: 3)"},
      {"kill -9 $$", "\n(exit code: -1)"},
      {"printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b"},
      // Standard input is empty, never the program's own.
      {"cat; echo done", "done\n"},
  };
  for (const auto& [command, expected] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(run(tool, command), expected);
  }
}

TEST(BashTool, WorkingDirectory) {
  TempDir dir;
  BashTool tool;
  EXPECT_EQ(run(tool, "pwd", {{"workdir", dir.path().string()}}), dir.path().string() + "\n");
  // A missing working directory fails the whole call with the OS error text, rather than giving an
  // exit code.
  EXPECT_EQ(run(tool, "pwd", {{"workdir", (dir / "missing").string()}}).error(),
            "Failed to execute command: No such file or directory (os error 2)");
}

TEST(BashTool, CapsTheTextAtACharacterBoundaryAndCountsTheWhole) {
  BashTool big;
  EXPECT_EQ(run(big, "head -c 150000 /dev/zero | tr '\\0' a"),
            std::string(100000, 'a') + "\n\n--- Output truncated (150000 chars, cap 100000) ---");

  // The first argument is the timeout in seconds (BashTool(1) times out after 1s below), and the
  // second is the cap, 10 here.
  BashTool small(120, 10);
  struct Case {
    const char* command;
    std::string expected;
  };
  const Case cases[] = {
      {"printf 'aaaaaaaaa\\303\\251'", "aaaaaaaaa\n\n--- Output truncated (11 chars, cap 10) ---"},
      // The stream is cut inside a character that lies wholly past the cut.
      {"printf 'aaaaaaaaa'; for i in 1 2 3 4 5 6 7 8 9 10; do printf '\\342\\202\\254'; done",
       "aaaaaaaaa\n\n--- Output truncated (39 chars, cap 10) ---"},
      // Everything counts: both streams, the separator and the exit line.
      {"printf '%020d' 0; printf bb >&2; exit 2",
       "0000000000\n\n--- Output truncated (46 chars, cap 10) ---"},
      {"printf 0123456789", "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run(small, c.command), c.expected);
  }
}

TEST(BashTool, TenMegabytesOfOutputStayOutOfMemory) {
  BashTool tool;
  const long before = testing::status_kb("VmHWM:");
  auto result = run(tool, "head -c 10000000 /dev/zero | tr '\\0' x");
  // VmHWM is the process's peak resident set. Growth under 4 MiB while 10 MB pass through shows
  // the output beyond the cap is counted but not kept.
  const long growth = testing::status_kb("VmHWM:") - before;
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result,
            std::string(100000, 'x') + "\n\n--- Output truncated (10000000 chars, cap 100000) ---");
  EXPECT_LT(growth, 4 * 1024) << "peak resident memory grew by " << growth << " kB";
}

TEST(BashTool, TimeOutKillsTheWholeGroupWithoutWaitingForStrayPipes) {
  TempDir dir;
  BashTool tool(1);
  const auto started = std::chrono::steady_clock::now();
  // A background child in the group, and one in a session of its own that
  // keeps the output pipes open.
  auto result = run(tool,
                    "echo $$ > group; setsid sh -c 'echo $$ > stray; exec sleep 30' & "
                    "sleep 30 & sleep 30",
                    {{"workdir", dir.path().string()}});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.error(), "Command timed out after 1s");
  // The setsid child keeps the pipes open. Returning well within 5s shows the tool does not wait
  // for end-of-file after the timeout.
  EXPECT_LT(elapsed, std::chrono::seconds(5));

  // The shell leads its own process group, so the pid it wrote is also the group id.
  const pid_t group = std::stoi(read_file(dir / "group"));
  // The kill and the reaping of the group's members happen asynchronously, so the check polls for
  // up to 2s before it asserts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (live_members(group) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(live_members(group), 0);

  // The stray process is in its own session, outside the killed group, so the test kills it
  // itself.
  if (std::filesystem::exists(dir / "stray")) ::kill(std::stoi(read_file(dir / "stray")), SIGKILL);
}

}  // namespace
}  // namespace talvoren::agent::tools
