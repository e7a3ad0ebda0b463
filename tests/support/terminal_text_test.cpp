#include "support/terminal_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/terminal_cases.hpp"

namespace talvoren::support {
namespace {

TEST(StripTerminalControls, TakesSequencesOutWholeAndKeepsText) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"clipboard write", "a\x1b]52;c;aGk=\x07z", "az"},
      {"title ended by BEL", "a\x1b]0;T\x07z", "az"},
      {"title ended by ESC \\", "a\x1b]0;T\x1b\\z", "az"},
      {"title ended by C1 ST", "a\x1b]0;T\xC2\x9Cz", "az"},
      {"DCS, SOS, PM and APC ended by ST",
       "a\x1bPq\x1b\\b\x1bXs\x1b\\c\x1b^p\x07"
       "d\x1b_G\x1b\\z",
       "abcdz"},
      {"clear screen", "a\x1b[2Jz", "az"},
      {"conceal", "a\x1b[8mhidden\x1b[0mz", "ahiddenz"},
      {"private mode with intermediates", "a\x1b[?1049h\x1b[1 qz", "az"},
      {"a lone ESC",
       "a\x1b"
       "cz",
       "acz"},
      {"ESC at the end", "az\x1b", "az"},
      {"carriage return", "safe\rforged", "safeforged"},
      {"C1 CSI goes alone",
       "a\xC2\x9B"
       "2Jz",
       "a2Jz"},
      {"C1 OSC goes alone",
       "a\xC2\x9D"
       "0;T\x07z",
       "a0;Tz"},
      {"C1 OSC to C1 ST",
       "a\xC2\x9D"
       "0;T\xC2\x9Cz",
       "a0;Tz"},
      {"other C1 controls", "a\xC2\x85\xC2\x90\xC2\x9Fz", "az"},
      {"C0 controls and DEL", std::string("a\0\x01\x07\x08\x0b\x0c\x7fz", 10), "az"},
      {"string never ended: only its ESC goes", "a\x1b]52;c;aGk=and the rest",
       "a]52;c;aGk=and the rest"},
      {"string ended only after a line feed",
       "a\x1b]0;T\nrest\x07"
       "z",
       "a]0;T\nrestz"},
      {"string broken by another sequence", "a\x1b]0;T\x1b[2Jz", "a]0;Tz"},
      {"DCS never ended", "a\x1bPq#0;2;0;0;0z", "aPq#0;2;0;0;0z"},
      {"a reply quoting an escape, then the answer", "Set it with \x1b]0;title and go on.\nAnswer.",
       "Set it with ]0;title and go on.\nAnswer."},
      {"unterminated CSI", "a\x1b[12;", "a"},
      {"CSI broken by a line feed", "a\x1b[2\nJ", "a\nJ"},
      {"line feeds and tabs kept", "a\tb\nc\n", "a\tb\nc\n"},
      {"ordinary UTF-8 kept", "é ✓ 😀 [2J ]0;", "é ✓ 😀 [2J ]0;"},
      {"U+00A0 and beyond kept", "\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},
      {"bytes that are not UTF-8",
       "a\x9B"
       "2J\xFFz",
       "a\xEF\xBF\xBD"
       "2J\xEF\xBF\xBDz"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_terminal_controls(c.text), c.shown) << c.name;
}

TEST(StripTerminalControls, SharedHostileCases) {
  for (const auto& c : testing::terminal_cases())
    EXPECT_EQ(strip_terminal_controls(c.text), c.shown) << c.name;
}

// A reply as a model writes it, mojibake included, comes out whole: only the
// C1 characters go.
TEST(StripTerminalControls, KeepsAWholeReplyAroundC1Characters) {
  const std::string reply =
      "The quote was \xC3\xA2\xC2\x80\xC2\x9D"
      "fine\xC3\xA2\xC2\x80\xC2\x9D.\nSecond paragraph of the answer.\nThird line.";
  EXPECT_EQ(strip_terminal_controls(reply),
            "The quote was \xC3\xA2"
            "fine\xC3\xA2.\nSecond paragraph of the answer.\nThird line.");
  const std::string page =
      "- heading \"Caf\xC3\x83\xC2\x9D price list\" [e1]\n- link \"Menu\" [e2]\n- text: 12 EUR\n";
  EXPECT_EQ(strip_terminal_controls(page),
            "- heading \"Caf\xC3\x83 price list\" [e1]\n- link \"Menu\" [e2]\n- text: 12 EUR\n");
}

// What stays of a hostile run is known exactly, so a filter that reads a
// byte more than a fixed number of times shows in the benchmark, not here.
TEST(StripTerminalControls, HostileRunsKeepTheirText) {
  std::string openers;
  for (int i = 0; i < 20'000; ++i) openers += "\x1b[1;";
  EXPECT_EQ(strip_terminal_controls(openers), "");
  std::string strings;
  for (int i = 0; i < 20'000; ++i) strings += "\x1b]0;";
  std::string kept;
  for (int i = 0; i < 20'000; ++i) kept += "]0;";
  EXPECT_EQ(strip_terminal_controls(strings), kept);
  const std::string never_ended = "\x1b]0;" + std::string(1 << 16, 'x');
  EXPECT_EQ(strip_terminal_controls(never_ended), "]0;" + std::string(1 << 16, 'x'));
}

}  // namespace
}  // namespace talvoren::support
