// Polling for a condition that another thread or process brings about, with a
// deadline, so a fault fails the test instead of hanging the suite.
#pragma once

#include <chrono>
#include <thread>

namespace talvoren::testing {

// Polls `condition` until it holds or `limit` has passed; checks once more at
// the deadline, so a condition that came true while sleeping still counts.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return static_cast<bool>(condition());
}

}  // namespace talvoren::testing
