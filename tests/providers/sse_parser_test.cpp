/*
 * Tests SseParser line by line and SseBuffer across several pushes. Each parser case feeds one
 * text to a fresh parser, then compares the events it emits and the count of bytes it used up.
 */
#include <gtest/gtest.h>

#include "providers/sse.hpp"

namespace talvoren::providers {
namespace {

using namespace stream_event;

struct SseCase {
  std::string name;
  std::string text;
  std::vector<StreamEvent> events;
  // consumed counts bytes up to and including the last newline; a trailing line with no newline is
  // not counted.
  std::size_t consumed;
};

TEST(SseParser, ClassifiesLinesAndReportsWhereTheUnfinishedLineBegins) {
  // "data: [DONE]\r\n" keeps the "\r", so it is Data rather than Done. "data:" without a blank is
  // dropped unless it is an error line. "complete then unfinished" consumes the 10 bytes of "data:
  // one\n".
  const std::vector<SseCase> cases = {
      {"done marker", "data: [DONE]\n", {Done{}}, 13},
      {"done followed by carriage return", "data: [DONE]\r\n", {Data{"[DONE]\r"}}, 14},
      {"empty payload", "data: \n", {Data{""}}, 7},
      {"payload kept whole", "data: {\"a\": \" b \"}\n", {Data{"{\"a\": \" b \"}"}}, 19},
      {"no blank after colon", "data:{\"x\":1}\n", {}, 13},
      {"no blank after colon but an error",
       "data:{\"error\":1}\n",
       {Error{"data:{\"error\":1}"}},
       17},
      {"event, comment and id lines",
       "event: error\n: an error here\nid: error-7\nretry: 10\n",
       {},
       51},
      {"json error object outside data",
       "  {\"error\": \"bad\"}\n",
       {Error{"  {\"error\": \"bad\"}"}},
       19},
      {"capitalised Error is no error", "Error: boom\n", {}, 12},
      {"blank and white-space lines", "\n \t\r\n\u3000\n", {}, 9},
      {"indented data line is not data", "  data: x\n", {}, 10},
      {"no newline", "data: partial", {}, 0},
      {"empty text", "", {}, 0},
      {"complete then unfinished", "data: one\ndata: tw", {Data{"one"}}, 10},
      {"several events in order",
       "data: a\n\ndata: b\ndata: [DONE]\n",
       {Data{"a"}, Data{"b"}, Done{}},
       30},
  };
  for (const auto& c : cases) {
    // A fresh parser for each case keeps leftover bytes from leaking into the next one.
    SseParser parser;
    EXPECT_EQ(parser.feed_chunk(c.text), c.events) << c.name;
    EXPECT_EQ(parser.consumed(), c.consumed) << c.name;
  }
}

TEST(SseBuffer, KeepsUnfinishedLinesWholeAndReplacesInvalidBytes) {
  // The first push ends in a lone lead byte and emits nothing. The second completes it, replaces
  // "\xFF", and leaves a three-byte character unfinished. The third completes that character.
  // Blank lines emit nothing.
  SseBuffer buffer;
  EXPECT_EQ(buffer.push("data: caf\xC3"), std::vector<StreamEvent>{});
  EXPECT_EQ(buffer.push("\xA9\ndata: bad\xFF\ndata: x\xE2\x82"),
            (std::vector<StreamEvent>{Data{"caf\xC3\xA9"}, Data{"bad\xEF\xBF\xBD"}}));
  EXPECT_EQ(buffer.push("\xAC\n"), std::vector<StreamEvent>{Data{"x\xE2\x82\xAC"}});
  EXPECT_EQ(buffer.push("\n\n"), std::vector<StreamEvent>{});
}

}  // namespace
}  // namespace talvoren::providers
