#include "support/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "common/eventually.hpp"
#include "common/test_util.hpp"
#include "support/process.hpp"

namespace talvoren::support {
namespace {

// Reads from `fd` until `text` has arrived (or the pipe closes).
std::string read_until(int fd, const std::string& text) {
  std::string got;
  char buffer[256];
  while (got.find(text) == std::string::npos) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Forks a child whose standard output is a pipe, runs `body` in it (which
// must not return before it is signalled), and hands back pid and pipe.
template <typename Body>
std::pair<pid_t, int> start_child(Body body) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], 1);
    body();
    _exit(99);
  }
  close(out[1]);
  return {pid, out[0]};
}

void say(const std::string& text) {
  EXPECT_EQ(write(1, text.data(), text.size()), ssize_t(text.size()));
}

int wait_signal(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

TEST(SignalsTest, TerminationSignalFlushesAndEndsAsThatSignal) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    auto [pid, fd] = start_child([] {
      install_termination_handling();
      std::fputs("ready, buffered", stdout);  // a pipe: fully buffered, not yet written
      std::fputs("\n", stderr);
      std::thread([] { std::fputs(" and flushed", stdout); }).join();
      say("|");
      for (;;) pause();
    });
    ASSERT_EQ(read_until(fd, "|"), "|");
    kill(pid, signal_number);
    EXPECT_EQ(read_until(fd, "flushed"), "ready, buffered and flushed");
    EXPECT_EQ(wait_signal(pid), signal_number);
    close(fd);
  }
}

TEST(SignalsTest, InterruptHandlerTakesSigintOnly) {
  auto [pid, fd] = start_child([] {
    install_termination_handling();
    set_interrupt_handler([] { say("interrupted\n"); });
    say("ready\n");
    for (;;) pause();
  });
  ASSERT_EQ(read_until(fd, "ready\n"), "ready\n");
  kill(pid, SIGINT);
  EXPECT_EQ(read_until(fd, "interrupted\n"), "interrupted\n");
  kill(pid, SIGINT);
  EXPECT_EQ(read_until(fd, "interrupted\n"), "interrupted\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_signal(pid), SIGTERM);
  close(fd);
}

// True once `pid` has ended (gone, or a zombie that nobody reaps here).
bool ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.find(") ");
    if (state != std::string::npos && line[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Starts a child process of ours that would sleep for half a minute, and
// waits until it has written its pid to `pid_file`; runs in a forked child,
// which ends with status 98 when the sleeper does not start.
void start_sleeper(const std::filesystem::path& pid_file) {
  std::thread([pid_file] {
    ProcessSpec spec;
    spec.argv = {"sh", "-c", "echo $$ > " + pid_file.string() + "; exec sleep 30"};
    (void)run_process(spec);
  }).detach();
  if (!testing::eventually([&] {
        return std::filesystem::exists(pid_file) && !testing::read_file(pid_file).empty();
      }))
    _exit(98);
}

TEST(SignalsTest, ChildrenAreKilledOnASignalAndAtExit) {
  const testing::TempDir dir;
  for (const bool by_signal : {true, false}) {
    const auto pid_file = dir / (by_signal ? "signal.pid" : "exit.pid");
    auto [pid, fd] = start_child([&] {
      install_termination_handling();
      start_sleeper(pid_file);
      if (!by_signal) std::exit(0);
      say("|");
      for (;;) pause();
    });
    if (by_signal) {
      ASSERT_EQ(read_until(fd, "|"), "|");
      kill(pid, SIGTERM);
      EXPECT_EQ(wait_signal(pid), SIGTERM);
    } else {
      EXPECT_EQ(wait_signal(pid), 0);
    }
    close(fd);
    const pid_t sleeper = std::stoi(testing::read_file(pid_file));
    EXPECT_TRUE(ended(sleeper)) << (by_signal ? "signal" : "exit");
    kill(sleeper, SIGKILL);  // in case it survived
  }
}

TEST(SignalsTest, ExitAbandoningThreadsFlushesKillsChildrenAndSkipsExitHandlers) {
  const testing::TempDir dir;
  const auto pid_file = dir / "child.pid";
  auto [pid, fd] = start_child([&] {
    start_sleeper(pid_file);
    std::atexit([] { say("exit handler ran"); });
    std::fputs("buffered", stdout);  // a pipe: fully buffered, not yet written
    // Another thread ends the process while this one still waits.
    std::thread([] { exit_abandoning_threads(3); }).detach();
    for (;;) pause();
  });
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  EXPECT_EQ(out, "buffered");
  EXPECT_EQ(wait_signal(pid), -3);
  const pid_t sleeper = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(ended(sleeper));
  kill(sleeper, SIGKILL);  // in case it survived
}

}  // namespace
}  // namespace talvoren::support
