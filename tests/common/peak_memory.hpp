// How much memory a piece of work takes at its height. Measured in a child
// process forked for the purpose, whose peak starts afresh, so it does not
// matter what this process has held before.
#pragma once

#include <chrono>
#include <expected>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

namespace talvoren::testing {

// A "Vm...:" line of /proc/self/status in kB; -1 when it cannot be read.
inline long status_kb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return -1;
}

// Runs `work` in a forked child and returns, in kB, how far the child's
// peak rose above where it started: its resident set in a plain build (with
// the allocator handing each large block back once freed, whatever the
// process freed before, so that a figure does not hang on the tests that
// ran earlier in the process); under a sanitizer, whose allocator holds
// freed memory back, the height of the heap bytes the work had allocated
// and not yet freed. The child starts
// with everything this process holds, so the work may read what the caller
// built. A failed expectation inside the work, a crash, or a child still
// running after `limit` is an error. Only the calling thread goes on in the
// child: the work must not wait on other threads.
// Whether the figure above is heap bytes, where a block counts whole
// whether its pages were touched or not, rather than the resident set.
inline constexpr bool kPeakCountsHeapBytes =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

std::expected<long, std::string> peak_growth_kb_in_child(
    const std::function<void()>& work, std::chrono::milliseconds limit = std::chrono::minutes(2));

}  // namespace talvoren::testing
