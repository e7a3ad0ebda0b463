// Remembers which keys were seen lately, so that something a peer repeats on
// every poll is reported once. Only a hash of each key is kept, and only of
// the latest `capacity` keys, so a peer cannot make it grow. Safe to share
// between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace talvoren::platform {

class RecentKeys {
 public:
  explicit RecentKeys(std::size_t capacity) : capacity_(capacity) {}

  // True unless `key` is among the latest keys seen; then it is one of them.
  bool first_time(std::string_view key);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_set<std::uint64_t> seen_;
  std::deque<std::uint64_t> order_;  // oldest first
};

}  // namespace talvoren::platform
