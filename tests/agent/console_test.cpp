/*
 * Checks which typed lines end a session, the exact bytes framed around a reply, and the thinking
 * indicator. A Recorder hands start_thinking_indicator a writer that stores each string under a
 * mutex. The test polls copies of that record, then calls stop() and checks the writes.
 */
#include "agent/console.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "common/terminal_cases.hpp"

namespace talvoren::agent {
namespace {

// Matching is exact and ignores case: a space, trailing text or "/exit" counts as ordinary input,
// yet "/quit" ends the session.
TEST(ConsoleTest, ShouldExitTable) {
  for (const char* yes : {"exit", "QUIT", "Bye", "/quit", "/QuIt"})
    EXPECT_TRUE(should_exit(yes)) << yes;
  for (const char* no : {"exit ", " exit", "/exit", "", "bye.", "exit now"})
    EXPECT_FALSE(should_exit(no)) << no;
}

TEST(ConsoleTest, OutputBytes) {
  // An empty reply keeps the full frame: a blank line, a bold green T, "> " and two newlines.
  EXPECT_EQ(format_output("hi"), "\n\x1b[1m\x1b[32mT\x1b[0m> hi\n\n");
  EXPECT_EQ(format_output(""), "\n\x1b[1m\x1b[32mT\x1b[0m> \n\n");
}

TEST(ConsoleTest, OutputShowsNoTerminalControlOfTheReply) {
  for (const auto& c : testing::terminal_cases())
    EXPECT_EQ(format_output(c.text), "\n\x1b[1m\x1b[32mT\x1b[0m> " + c.shown + "\n\n") << c.name;
  EXPECT_EQ(format_output("a\tb\n\nc ✓"), "\n\x1b[1m\x1b[32mT\x1b[0m> a\tb\n\nc ✓\n\n");
}

// Writes arrive while the test thread sleeps and polls, so appending and copying share the mutex.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> writes;
  ConsoleWriter writer() {
    return [this](std::string_view text) {
      std::lock_guard lock(mutex);
      writes.emplace_back(text);
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return writes;
  }
};

TEST(ThinkingIndicatorTest, DrawsFramesThenErases) {
  Recorder recorder;
  auto indicator = start_thinking_indicator(recorder.writer());
  // Eleven frames take a second; a loaded machine may take longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder.snapshot().size() < 11 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  indicator.stop();
  const auto writes = recorder.snapshot();
  ASSERT_GE(writes.size(), 12u);
  EXPECT_EQ(writes[0], "\r\x1b[95m⠋\x1b[0m \x1b[1manswering\x1b[0m (0.0s) ");
  EXPECT_TRUE(writes[1].starts_with("\r\x1b[95m⠙\x1b[0m \x1b[1manswering\x1b[0m ("));
  // The eleventh frame repeats the first glyph, so the spinner cycles through ten.
  EXPECT_TRUE(writes[10].starts_with("\r\x1b[95m⠋\x1b[0m")) << "the eleventh frame is the first";
  // stop() ends with a carriage return and clear-to-end-of-line, which erases the spinner line.
  EXPECT_EQ(writes.back(), "\r\x1b[K");
}

TEST(ThinkingIndicatorTest, ImmediateStopStillErases) {
  Recorder recorder;
  auto indicator = start_thinking_indicator(recorder.writer());
  indicator.stop();
  const auto writes = recorder.snapshot();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), "\r\x1b[K");
}

}  // namespace
}  // namespace talvoren::agent
