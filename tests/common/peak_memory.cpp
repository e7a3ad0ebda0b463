#include "common/peak_memory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALVOREN_TEST_SANITIZER_HEAP 1
// The sanitizers' allocator interface; GCC ships no header for it.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace talvoren::testing {
namespace {

#ifdef TALVOREN_TEST_SANITIZER_HEAP
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void on_malloc(const volatile void*, std::size_t size) {
  const long long now = live_bytes.fetch_add(static_cast<long long>(size)) + size;
  long long peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

void on_free(const volatile void* p) {
  live_bytes.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
}
#endif

// In the child: runs the work and returns its growth in kB, or -1.
long child_growth_kb(const std::function<void()>& work) {
#ifdef TALVOREN_TEST_SANITIZER_HEAP
  if (!__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free)) return -1;
  work();
  return static_cast<long>(peak_bytes.load() / 1024);
#else
  // The allocator raises its thresholds for handing large blocks back to
  // the system after the process has freed large blocks, so that the same
  // work could keep a freed block or not by what ran before it: fixed at
  // their first values, every large block goes back once freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  // The child's peak began at its resident set when it was forked; that is
  // the height the work is measured from.
  const long start = status_kb("VmRSS:");
  work();
  const long peak = status_kb("VmHWM:");
  if (start < 0 || peak < 0) return -1;
  return peak - start;
#endif
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) == 2) return "a failed expectation";
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::expected<long, std::string> peak_growth_kb_in_child(const std::function<void()>& work,
                                                         std::chrono::milliseconds limit) {
  // Heap pages this process freed but still holds would be reused by the
  // child without raising its resident set: hand them back first.
  malloc_trim(0);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  std::fflush(nullptr);  // nothing buffered here is written twice
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(pipe_fds[0]);
    const bool failed_before = ::testing::Test::HasFailure();
    const long growth = child_growth_kb(work);
    std::fflush(nullptr);
    if (!failed_before && ::testing::Test::HasFailure()) _exit(2);
    if (growth < 0) _exit(3);
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%ld", growth);
    _exit(write(pipe_fds[1], text, static_cast<std::size_t>(size)) == size ? 0 : 4);
  }
  close(pipe_fds[1]);
  std::string reply;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{pipe_fds[0], POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      timed_out = polled == 0;
      break;
    }
    char chunk[64];
    const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || reply.size() > 64) break;
    reply.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out)
    return std::unexpected("the child was still running after " + std::to_string(limit.count()) +
                           " ms");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected("the child ended with " + describe(status));
  if (reply.empty()) return std::unexpected(std::string("the child reported nothing"));
  return std::stol(reply);
}

}  // namespace talvoren::testing
