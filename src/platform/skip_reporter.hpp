// Bounds the warnings that a peer's unreadable list elements cause. Of one
// batch (one reply's list), the first few elements get a line each and the
// rest one count line at the batch's end; and in any span of a minute at most
// a fixed number of lines are written, count lines included. What that span
// holds back is counted and written as one count line before the next line
// that may be written, so every skipped element is accounted for once. Safe
// to share between polling threads; a `Batch` belongs to one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace talvoren::platform {

// How many lines a batch and a window may have; the window's length.
struct SkipLimits {
  std::size_t per_batch = 10;
  std::size_t per_window = 60;
  std::chrono::steady_clock::duration window = std::chrono::minutes(1);
};

class SkipReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Writes the count line for `held` elements that got no line of their own.
  using CountLine = std::function<void(std::size_t held)>;

  // Without a clock, the steady clock.
  explicit SkipReporter(CountLine count_line, Clock clock = {}, SkipLimits limits = {});
  SkipReporter(const SkipReporter&) = delete;
  SkipReporter& operator=(const SkipReporter&) = delete;

  class Batch {
   public:
    explicit Batch(SkipReporter& reporter) : reporter_(reporter) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // Writes one skipped element's line through `line`, or counts it.
    void skip(const std::function<void()>& line);
    // Writes the count of the batch's elements that got no line, if any.
    void finish();

   private:
    SkipReporter& reporter_;
    std::size_t written_ = 0;
    std::size_t held_ = 0;
  };

 private:
  // Whether a line may be written now; first writes the count line of what
  // was held back, when that fits. Called with `mutex_` held.
  bool admit();

  CountLine count_line_;
  Clock clock_;
  SkipLimits limits_;
  std::mutex mutex_;
  std::deque<std::chrono::steady_clock::time_point> written_at_;  // within the last window
  std::size_t held_ = 0;  // held back by the window, not yet counted in a line
};

}  // namespace talvoren::platform
