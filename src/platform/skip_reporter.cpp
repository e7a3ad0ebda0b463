/*
 * Writes or counts the lines for skipped elements. A Batch passes its first per_batch elements to
 * admit under the shared mutex. admit keeps the write times of the last window. What it refuses
 * accumulates in the reporter until the count of those elements is written before a later admitted
 * line.
 */
#include "platform/skip_reporter.hpp"

#include <utility>

namespace talvoren::platform {

SkipReporter::SkipReporter(CountLine count_line, Clock clock, SkipLimits limits)
    : count_line_(std::move(count_line)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      limits_(limits) {}

bool SkipReporter::admit() {
  const auto now = clock_();
  while (!written_at_.empty() && now - written_at_.front() >= limits_.window)
    written_at_.pop_front();
  if (written_at_.size() >= limits_.per_window) return false;
  if (held_ > 0) {
    count_line_(std::exchange(held_, 0));
    written_at_.push_back(now);
    // With per_window 60, 59 stamps and 3 held: the count line of 3 takes the 60th place, and the
    // caller's line is held instead.
    if (written_at_.size() >= limits_.per_window) return false;
  }
  written_at_.push_back(now);
  return true;
}

void SkipReporter::Batch::skip(const std::function<void()>& line) {
  if (written_ >= reporter_.limits_.per_batch) {
    ++held_;
    return;
  }
  std::lock_guard lock(reporter_.mutex_);
  if (!reporter_.admit()) {
    ++reporter_.held_;
    return;
  }
  // Written under the lock, so that no other thread's line comes between a
  // count line and the line it was written for.
  line();
  ++written_;
}

void SkipReporter::Batch::finish() {
  if (held_ == 0) return;
  std::lock_guard lock(reporter_.mutex_);
  if (reporter_.admit())
    reporter_.count_line_(held_);
  else
    reporter_.held_ += held_;
  held_ = 0;
}

}  // namespace talvoren::platform
