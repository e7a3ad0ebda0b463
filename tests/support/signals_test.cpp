#include "support/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace talvoren::support
