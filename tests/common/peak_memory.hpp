// How much a piece of work raises this process's peak resident set. The peak
// is first reset to the present resident set (through /proc/self/clear_refs),
// so only what the work itself holds at its height counts; meaningful while
// no other thread of the process allocates much.
#pragma once

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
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

// In kB; none where the peak cannot be reset.
inline std::optional<long> peak_growth_kb(const std::function<void()>& work) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's allocator holds freed memory back, so the peak says
  // little of what the work itself kept.
  (void)work;
  return std::nullopt;
#endif
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    if (!clear) return std::nullopt;
  }
  const long before = status_kb("VmRSS:");
  if (before < 0 || status_kb("VmHWM:") > before + 1024) return std::nullopt;  // not reset
  work();
  return status_kb("VmHWM:") - before;
}

}  // namespace talvoren::testing
