// The bounds on warnings about skipped elements: a few lines a batch and a
// count of the rest; at most so many lines in any minute, and what a minute
// held back counted in the first line that fits after it.
#include "platform/skip_reporter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace talvoren::platform {
namespace {

using namespace std::chrono_literals;

struct Batch {
  int at_seconds;  // when it is reported, from the start
  int elements;
};

// What the reporter writes for the batches, in order: "L<n>" for the line of
// the nth element overall (from 1), "C<n>" for a count line. Checks on the
// way that every element is accounted for once, and no minute holds more
// than 60 lines.
std::vector<std::string> report(const std::vector<Batch>& batches) {
  std::vector<std::string> out;
  std::vector<int> line_times;
  int now = 0;
  int element = 0;
  int counted = 0;
  SkipReporter reporter(
      [&](std::size_t held) {
        out.push_back("C" + std::to_string(held));
        line_times.push_back(now);
        counted += static_cast<int>(held);
      },
      [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now)); });
  for (const Batch& batch : batches) {
    now = batch.at_seconds;
    SkipReporter::Batch reported(reporter);
    for (int i = 0; i < batch.elements; ++i) {
      ++element;
      reported.skip([&] {
        out.push_back("L" + std::to_string(element));
        line_times.push_back(now);
      });
    }
    reported.finish();
  }
  for (std::size_t first = 0; first + 60 < line_times.size(); ++first)
    EXPECT_GE(line_times[first + 60] - line_times[first], 60) << "line " << first;
  const int lines = static_cast<int>(out.size()) -
                    std::count_if(out.begin(), out.end(), [](auto& l) { return l[0] == 'C'; });
  // Only what the last window holds back is not written yet.
  EXPECT_LE(lines + counted, element);
  return out;
}

std::vector<std::string> lines(int first, int last) {
  std::vector<std::string> out;
  for (int n = first; n <= last; ++n) out.push_back("L" + std::to_string(n));
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SkipReporter, LinesAreBoundedPerBatchAndPerMinute) {
  struct Case {
    const char* name;
    std::vector<Batch> batches;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"a few", {{0, 3}}, lines(1, 3)},
      {"exactly ten", {{0, 10}}, lines(1, 10)},
      {"a large batch", {{0, 25}}, lines(1, 10) + std::vector<std::string>{"C15"}},
      {"each batch anew",
       {{0, 11}, {0, 2}},
       lines(1, 10) + std::vector<std::string>{"C1"} + lines(12, 13)},
      // Five batches of eleven lines, five lines of the sixth, then nothing
      // until a minute has passed; the count comes first then.
      {"the minute fills",
       {{0, 25}, {0, 25}, {0, 25}, {0, 25}, {0, 25}, {1, 25}, {59, 25}, {60, 1}},
       lines(1, 10) + std::vector<std::string>{"C15"} + lines(26, 35) +
           std::vector<std::string>{"C15"} + lines(51, 60) + std::vector<std::string>{"C15"} +
           lines(76, 85) + std::vector<std::string>{"C15"} + lines(101, 110) +
           std::vector<std::string>{"C15"} + lines(126, 130) +
           std::vector<std::string>{"C45", "L176"}},
      // Thirty lines at 0 s and thirty at 30 s: at 70 s only the first
      // thirty have left the last minute.
      {"the minute slides",
       {{0, 10},
        {0, 10},
        {0, 10},
        {30, 10},
        {30, 10},
        {30, 10},
        {70, 10},
        {70, 10},
        {70, 10},
        {70, 10},
        {90, 1}},
       lines(1, 60) + lines(61, 90) + std::vector<std::string>{"C10", "L101"}},
      // A count line needs room too: when one line leaves the last minute,
      // the count takes its place and the new line is counted in turn.
      {"only the count fits",
       {{0, 1}, {1, 10}, {1, 10}, {1, 10}, {1, 10}, {1, 10}, {1, 9}, {1, 3}, {60, 1}, {61, 1}},
       lines(1, 60) + std::vector<std::string>{"C3", "C1", "L65"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report(c.batches), c.written);
  }
}

}  // namespace
}  // namespace talvoren::platform
