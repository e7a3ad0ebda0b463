#include "platform/recent_keys.hpp"

#include <functional>

namespace talvoren::platform {

bool RecentKeys::first_time(std::string_view key) {
  // Two keys with one hash make the second go unreported: a lost warning,
  // which no real key is likely to cost.
  const std::uint64_t hash = std::hash<std::string_view>{}(key);
  std::lock_guard lock(mutex_);
  if (!seen_.insert(hash).second) return false;
  order_.push_back(hash);
  if (order_.size() > capacity_) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

}  // namespace talvoren::platform
