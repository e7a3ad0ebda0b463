#include "support/terminal_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
      {"clear screen", "a\x1b[2Jz", "az"},
      {"conceal", "a\x1b[8mhidden\x1b[0mz", "ahiddenz"},
      {"private mode with intermediates", "a\x1b[?1049h\x1b[1 qz", "az"},
      {"a lone ESC",
       "a\x1b"
       "cz",
       "acz"},
      {"ESC at the end", "az\x1b", "az"},
      {"carriage return", "safe\rforged", "safeforged"},
      {"C1 CSI",
       "a\xC2\x9B"
       "2Jz",
       "az"},
      {"C1 OSC to BEL",
       "a\xC2\x9D"
       "0;T\x07z",
       "az"},
      {"C1 OSC to C1 ST",
       "a\xC2\x9D"
       "0;T\xC2\x9Cz",
       "az"},
      {"other C1 controls", "a\xC2\x85\xC2\x90\xC2\x9Fz", "az"},
      {"C0 controls and DEL", std::string("a\0\x01\x07\x08\x0b\x0c\x7fz", 10), "az"},
      {"unterminated OSC", "a\x1b]52;c;aGk=and the rest", "a"},
      {"unterminated CSI", "a\x1b[12;", "a"},
      {"OSC cut short by another sequence", "a\x1b]0;T\x1b[2Jz", "az"},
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

TEST(StripTerminalControls, TakesLinearTimeOnHostileRuns) {
  // Many sequence openers, none finished, and a megabyte of OSC with no end.
  std::string openers;
  for (int i = 0; i < 200'000; ++i) openers += "\x1b[1;";
  std::string osc = "\x1b]0;" + std::string(1 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(strip_terminal_controls(openers), "");
  EXPECT_EQ(strip_terminal_controls(osc), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace talvoren::support
