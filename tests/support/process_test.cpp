/*
 * Tests running child programs: run_process with its capped capture, exit codes, signals,
 * timeouts, environment, working directory, start errors and signal state; also spawn_detached,
 * find_program and kill_all_process_groups. shell wraps a script in sh -c, and run_ok turns a
 * start error into a test failure. ChildrenWithoutTerminal switches whether children get a session
 * of their own or only a process group; tests about killing groups run both ways through
 * in_group_and_in_session. Tests that need a fresh process use death tests and report by exit
 * status.
 */
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/peak_memory.hpp"
#include "common/test_util.hpp"
#include "support/process_testing.hpp"

namespace talvoren::support {
namespace {

using namespace std::chrono_literals;
using talvoren::testing::read_file;
using talvoren::testing::ScopedEnv;
using talvoren::testing::TempDir;

// Only argv is set; every other field keeps its default.
ProcessSpec shell(const std::string& script) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", script};
  return spec;
}

// A start error is recorded as a failure, and a default result is returned so the calling test can
// go on.
ProcessResult run_ok(const ProcessSpec& spec) {
  auto result = run_process(spec);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(ProcessResult{});
}

// Waits until nothing answers to `kill(target, 0)`: killed processes may be
// zombies for a moment until their new parent collects them.
bool gone_within(pid_t target, std::chrono::milliseconds limit) {
  // The loop polls every 10 ms until the deadline. A negative target names a process group, and
  // only ESRCH counts as gone; EPERM means something still exists.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(target, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Runs `body` with children in a process group of their own, then in a
// session of their own: killing their group works the same both ways.
template <typename Body>
void in_group_and_in_session(Body body) {
  // The guard is made and dropped in each pass, so the second pass starts from what the first
  // found.
  for (const bool own_session : {false, true}) {
    SCOPED_TRACE(own_session ? "own session" : "own group");
    const ChildrenWithoutTerminal switched(own_session);
    body();
  }
}

// The cap keeps the first bytes of a stream, while the total counts all of them: 100000 zeros
// under a cap of 1000 keep 1000, and "abcdef" under a cap of 4 keeps "abcd" with a total of 6.
TEST(RunProcess, CapsEachStreamAndCountsTheFullTotal) {
  auto spec = shell("head -c 100000 /dev/zero; printf 'abcdef' >&2");
  spec.stdout_spec.cap = 1000;
  spec.stderr_spec.cap = 4;
  auto result = run_ok(spec);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes, std::string(1000, '\0'));
  EXPECT_EQ(result.stdout_total, 100000u);
  EXPECT_EQ(result.stderr_bytes, "abcd");
  EXPECT_EQ(result.stderr_total, 6u);
}

TEST(RunProcess, UncappedCaptureKeepsEverything) {
  auto result = run_ok(shell("printf 'out\\n'; printf 'err\\n' >&2"));
  EXPECT_EQ(result.stdout_bytes, "out\n");
  EXPECT_EQ(result.stderr_bytes, "err\n");
  EXPECT_EQ(result.stdout_total, 4u);
}

// VmHWM is the peak resident size. Ten million bytes capped at 30000 must raise it by less than 3
// MiB, so the bytes past the cap are counted and not kept.
TEST(RunProcess, LargeCappedOutputDoesNotGrowMemory) {
  long before = testing::status_kb("VmHWM:");
  auto spec = shell("head -c 10000000 /dev/urandom");
  spec.stdout_spec.cap = 30000;
  auto result = run_ok(spec);
  EXPECT_EQ(result.stdout_total, 10000000u);
  EXPECT_EQ(result.stdout_bytes.size(), 30000u);
  EXPECT_LT(testing::status_kb("VmHWM:") - before, 3 * 1024);
}

// A child ended by a signal has exit_code -1 and that signal; one that exits has signal 0.
TEST(RunProcess, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int exit_code;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    auto result = run_ok(shell(c.script));
    EXPECT_EQ(result.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(result.signal, c.signal) << c.script;
    EXPECT_FALSE(result.timed_out) << c.script;
  }
}

// The shell leads its group, so the pid it echoes is the group id. The background sleep keeps the
// output pipe open after the shell would end. The result must come at the 1 s timeout and not 30 s
// later, and checking -group confirms that the whole group is gone.
TEST(RunProcess, TimeOutKillsTheWholeGroupEvenWhenAGrandchildHoldsThePipe) {
  in_group_and_in_session([&] {
    auto spec = shell("echo $$; sleep 30 & sleep 30");
    spec.timeout = 1000ms;
    auto started = std::chrono::steady_clock::now();
    auto result = run_ok(spec);
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 2500ms);
    pid_t group = std::stoi(result.stdout_bytes);
    EXPECT_TRUE(gone_within(-group, 3000ms)) << "process group " << group << " still alive";
  });
}

// The shell exits at once with 0, but its background sleep holds the pipe open. The run therefore
// lasts until the timeout, which then ends the group; the result is timed out while keeping the
// shell's own exit code.
TEST(RunProcess, TimeOutAlsoEndsAGrandchildLeftBehindByAnExitedChild) {
  in_group_and_in_session([&] {
    auto spec = shell("echo $$; sleep 30 &");
    spec.timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto result = run_ok(spec);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0);  // the shell itself ended normally
    EXPECT_TRUE(gone_within(-std::stoi(result.stdout_bytes), 3000ms));
  });
}

// The test program is started afresh with a pty as its controlling terminal,
// and reports by its exit status whether its child could open /dev/tty.
TEST(RunProcess, ChildrenWithoutTerminalCannotOpenIt) {
  // The threadsafe style starts the test program afresh for the death test, so the new session and
  // terminal do not affect this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = [](bool without_terminal) {
    int master = -1, slave = -1;
    // Exit codes 2 to 4 mark a failed setup; 10 and 11 tell whether the child could open /dev/tty.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::_Exit(2);
    // setsid followed by TIOCSCTTY makes the pty the controlling terminal of this fresh process.
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) std::_Exit(3);
    const ChildrenWithoutTerminal switched(without_terminal);
    auto result = run_process(shell("exec 3</dev/tty && echo opened"));
    if (!result) std::_Exit(4);
    std::_Exit(result->stdout_bytes.starts_with("opened\n") ? 10 : 11);
  };
  EXPECT_EXIT(scenario(false), ::testing::ExitedWithCode(10), "") << "unchanged without the switch";
  EXPECT_EXIT(scenario(true), ::testing::ExitedWithCode(11), "");
}

// A guard puts back what it found, so a nested one does not end the outer one's switch.
TEST(RunProcess, ChildrenWithoutTerminalRestoresTheSwitchItFound) {
  // The sixth field of /proc/<pid>/stat is the session id, and the shell's own pid is $$.
  const auto own_session = [] {
    // The child is the shell itself: a session leader's session id is its pid.
    return run_ok(shell("set -- $(cat /proc/$$/stat); [ \"$6\" = $$ ] && echo own || echo shared"))
        .stdout_bytes;
  };
  // By default children share the test's session.
  EXPECT_EQ(own_session(), "shared\n");
  {
    const ChildrenWithoutTerminal outer(true);
    EXPECT_EQ(own_session(), "own\n");
    {
      const ChildrenWithoutTerminal inner(false);
      EXPECT_EQ(own_session(), "shared\n");
    }
    EXPECT_EQ(own_session(), "own\n");
  }
  EXPECT_EQ(own_session(), "shared\n");
}

TEST(RunProcess, ChildStartsWithDefaultSignalMaskAndHandlers) {
  // The parent blocks INT, TERM and HUP and ignores PIPE, and the child must start with none of
  // these. Both settings are put back before the check, so a failure does not leak them.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  // No shell in between: a shell blocks signals of its own while it forks.
  ProcessSpec spec;
  spec.argv = {"grep", "-E", "SigBlk|SigIgn", "/proc/self/status"};
  auto result = run_ok(spec);

  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  // The child's own status lines must show an empty blocked set and an empty ignored set.
  EXPECT_EQ(result.stdout_bytes, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(RunProcess, StandardInputModes) {
  // Standard input is /dev/null, so cat reads end of file at once and exits with 0.
  auto result = run_ok(shell("readlink /proc/self/fd/0; cat"));
  EXPECT_EQ(result.stdout_bytes, "/dev/null\n");
  EXPECT_EQ(result.exit_code, 0);
}

// Run in a fresh copy of the test program, since it closes its own standard
// descriptors; the exit status tells the outcome.
TEST(RunProcess, ParentWithClosedStandardDescriptors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With 0, 1 and 2 closed, new pipes may take those numbers. The child must still get /dev/null
  // as input and have both its streams captured, and a missing program must still be reported as
  // an error.
  auto scenario = [] {
    ::close(0);
    ::close(1);
    ::close(2);
    auto result = run_process(shell("readlink /proc/self/fd/0; echo err >&2"));
    const bool captured = result && result->stdout_bytes == "/dev/null\n" &&
                          result->stderr_bytes == "err\n" && result->exit_code == 0;
    ProcessSpec absent;
    absent.argv = {"tv-no-such-program"};
    auto missing = run_process(absent);
    std::_Exit(captured && !missing ? 0 : 1);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

TEST(RunProcess, EnvironmentOverridesAndRemovals) {
  ScopedEnv kept("TV_KEPT", "kept");
  ScopedEnv removed("TV_REMOVED", "present");
  auto spec = shell("echo \"$TV_KEPT|$TV_SET|${TV_REMOVED-unset}\"");
  spec.env["TV_SET"] = "set";
  // nullopt removes a variable from the child's environment; variables not named are inherited.
  spec.env["TV_REMOVED"] = std::nullopt;
  EXPECT_EQ(run_ok(spec).stdout_bytes, "kept|set|unset\n");
}

TEST(RunProcess, WorkingDirectoryAndFileOutput) {
  TempDir dir;
  auto spec = shell("pwd; echo oops >&2");
  spec.cwd = dir.path();
  spec.stdout_spec.mode = OutputSpec::Mode::File;
  spec.stdout_spec.file = dir / "out.log";
  // append = false truncates out.log, while err.log keeps the default and has "oops" added after
  // "earlier". stdout_total is 0 because a stream sent to a file is not captured.
  spec.stdout_spec.append = false;
  spec.stderr_spec.mode = OutputSpec::Mode::File;
  spec.stderr_spec.file = dir / "err.log";
  talvoren::testing::write_file(dir / "err.log", "earlier\n");
  talvoren::testing::write_file(dir / "out.log", "replaced\n");
  auto result = run_ok(spec);
  EXPECT_EQ(result.stdout_total, 0u);
  EXPECT_EQ(read_file(dir / "out.log"), dir.path().string() + "\n");
  EXPECT_EQ(read_file(dir / "err.log"), "earlier\noops\n");
}

TEST(RunProcess, LooksUpTheProgramOnTheChildPath) {
  TempDir dir;
  talvoren::testing::write_script(dir / "tv-tool", "#!/bin/sh\necho from-tool \"$@\"\n");
  ProcessSpec spec;
  spec.argv = {"tv-tool", "a b"};
  // The PATH given in spec.env, and not the test's own, is searched for the program.
  spec.env["PATH"] = dir.path().string() + ":/usr/bin:/bin";
  EXPECT_EQ(run_ok(spec).stdout_bytes, "from-tool a b\n");
}

// Each start error is the OS message followed by "(os error N)". An argument or directory holding
// a NUL is refused with EINVAL before anything runs.
TEST(RunProcess, StartFailuresAreOsErrorTexts) {
  TempDir dir;
  talvoren::testing::write_file(dir / "plain", "not a program");
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> cwd;
    std::string error;
  } cases[] = {
      {{"tv-no-such-program"}, std::nullopt, "No such file or directory (os error 2)"},
      {{(dir / "missing").string()}, std::nullopt, "No such file or directory (os error 2)"},
      {{(dir / "plain").string()}, std::nullopt, "Permission denied (os error 13)"},
      {{"true"}, dir / "no-dir", "No such file or directory (os error 2)"},
      // Cut at the NUL, these would run something other than what was asked.
      {{"echo", std::string("a\0b", 3)}, std::nullopt, "Invalid argument (os error 22)"},
      {{"true"}, dir.path().string() + std::string("\0/sub", 5), "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.argv = c.argv;
    spec.cwd = c.cwd;
    auto result = run_process(spec);
    ASSERT_FALSE(result.has_value()) << c.argv[0];
    EXPECT_EQ(result.error(), c.error) << c.argv[0];
  }
}

TEST(RunProcess, KillAllProcessGroupsEndsRunningChildren) {
  in_group_and_in_session([&] {
    TempDir dir;
    const auto pid_file = dir / "child.pid";
    std::optional<ProcessResult> result;
    std::atomic<bool> returned = false;
    // run_process blocks, so it runs on its own thread while this one waits and then kills.
    std::thread runner([&] {
      result = run_ok(shell("echo $$ > " + pid_file.string() + "; exec sleep 30"));
      returned = true;
    });
    // The child is running once it has written its pid (a whole line).
    while (!returned && !read_file(pid_file).ends_with('\n')) std::this_thread::sleep_for(1ms);
    auto started = std::chrono::steady_clock::now();
    // The run must return within 2 s of this call, with the child ended by SIGKILL.
    kill_all_process_groups();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->signal, SIGKILL);
  });
}

// A child kept off the terminal makes its group itself once let go; a
// program that ends before then must still end the child.
TEST(RunProcess, KillAllProcessGroupsEndsAChildThatHasNotMadeItsGroupYet) {
  // GroupFiledHook runs when a child's group is filed, and here it kills at that moment. The child
  // must still be ended by SIGKILL rather than run on until the 5 s timeout.
  const ChildrenWithoutTerminal off_terminal;
  const GroupFiledHook kill_on_filing([](pid_t) { kill_all_process_groups(); });
  ProcessSpec spec;
  spec.argv = {"sleep", "30"};
  spec.timeout = 5s;
  const auto result = run_process(spec);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(result->timed_out) << "the child ran on";
  EXPECT_EQ(result->signal, SIGKILL);
}

TEST(SpawnDetached, RunsInItsOwnSessionAndIsReaped) {
  TempDir dir;
  ProcessSpec spec = shell("sleep 0.3; echo done");
  spec.stdout_spec.mode = OutputSpec::Mode::File;
  spec.stdout_spec.file = dir / "out.log";
  auto pid = spawn_detached(spec);
  ASSERT_TRUE(pid.has_value()) << pid.error();
  // A session leader's session id equals its pid.
  EXPECT_EQ(getsid(*pid), *pid);
  // Once reaped by the background waiter the pid no longer exists; a zombie
  // would still answer kill(pid, 0).
  EXPECT_TRUE(gone_within(*pid, 3000ms));
  // The file was checked after the pid was gone, so the child had already written "done".
  EXPECT_EQ(read_file(dir / "out.log"), "done\n");
}

TEST(SpawnDetached, ReportsStartFailure) {
  ProcessSpec spec;
  spec.argv = {"tv-no-such-program"};
  auto pid = spawn_detached(spec);
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), "No such file or directory (os error 2)");
}

TEST(FindProgram, SearchesPathAndChecksExplicitPaths) {
  TempDir dir;
  talvoren::testing::write_script(dir / "tv-found", "#!/bin/sh\n");
  talvoren::testing::write_file(dir / "tv-plain", "");
  // The empty entries in PATH must be skipped. A file that is not executable is not found either
  // by search or by its explicit path, and an empty name finds nothing.
  ScopedEnv path("PATH", ":" + dir.path().string() + "::/usr/bin:/bin");
  EXPECT_EQ(find_program("tv-found"), dir / "tv-found");
  EXPECT_EQ(find_program("tv-plain"), std::nullopt);
  EXPECT_EQ(find_program("tv-missing"), std::nullopt);
  EXPECT_EQ(find_program((dir / "tv-found").string()), dir / "tv-found");
  EXPECT_EQ(find_program((dir / "tv-plain").string()), std::nullopt);
  EXPECT_EQ(find_program(""), std::nullopt);
}

}  // namespace
}  // namespace talvoren::support
