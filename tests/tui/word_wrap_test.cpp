#include "tui/word_wrap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/wrapped_lines.hpp"

namespace talvoren::tui {
namespace {

std::vector<std::string> wrap(std::string_view text, std::uint16_t width) {
  std::vector<std::string> lines;
  for_each_wrapped_line(text, width, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

using Lines = std::vector<std::string>;

// Widths count terminal cells: a wide character takes two, and one wider than the whole line still
// gets a line to itself. Blanks at a break vanish but leading blanks stay, so a piece made only of
// blanks is cut into width-sized runs.
TEST(WordWrapTest, WrapsAtWords) {
  const struct {
    const char* name;
    std::string_view text;
    std::uint16_t width;
    Lines lines;
  } cases[] = {
      {"fits", "hello world", 20, {"hello world"}},
      {"breaks between words", "hello big world", 9, {"hello big", "world"}},
      {"blanks at the break vanish", "aaa    bbb", 5, {"aaa", "bbb"}},
      {"leading blanks stay", "   indented text", 11, {"   indented", "text"}},
      {"a long word is broken", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a long word after a short one", "ab cdefghij", 4, {"ab", "cdef", "ghij"}},
      {"each piece on its own", "one\ntwo three", 5, {"one", "two", "three"}},
      {"empty pieces are empty lines", "\na\n\nb", 5, {"", "a", "", "b"}},
      {"a final newline adds no line", "a\n", 5, {"a"}},
      {"carriage returns dropped", "a\r\nb", 5, {"a", "b"}},
      {"trailing blanks dropped at the end", "abc   ", 3, {"abc"}},
      {"wide characters count two cells", "漢字漢字", 5, {"漢字", "漢字"}},
      {"a wide character wider than the line", "漢", 1, {"漢"}},
      {"blank-only piece", "    ", 2, {"  ", "  "}},
      {"empty text", "", 5, {}},
      {"width zero", "abc", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.name;
    EXPECT_EQ(wrapped_line_count(c.text, c.width), c.lines.size()) << c.name;
  }
}

TEST(WordWrapTest, StopsWhenAsked) {
  int seen = 0;
  for_each_wrapped_line("a\nb\nc\nd", 5, [&](std::string_view) { return ++seen < 2; });
  EXPECT_EQ(seen, 2);
}

TEST(WordWrapTest, HugeInputs) {
  // One enormous word and a megabyte of short lines wrap without trouble.
  EXPECT_EQ(wrapped_line_count(std::string(1'000'000, 'x'), 100), 10'000u);
  std::string many;
  for (int i = 0; i < 100'000; ++i) many += "word word\n";
  EXPECT_EQ(wrapped_line_count(many, 4), 200'000u);
}

TEST(WrappedLinesTest, KeepsUpWithAppendsAsAWholeWrapWould) {
  // Appends that end mid-line, on a newline, with empty lines and with long
  // words; after each, the kept lines equal a fresh wrap of the whole text.
  const std::vector<std::string> appends = {
      "\n  start",
      " of a line",
      " that goes on and on\n",
      "\n» typed",
      "\nT> reply " + std::string(30, 'z') + "\n",
      "",
      "\n\n",
      "tail without newline",
      " more",
      "\n",
  };
  for (const std::uint16_t width : {1, 7, 20, 80}) {
    std::string text;
    WrappedLines kept;
    for (const auto& append : appends) {
      text += append;
      kept.update(text, width);
      std::vector<std::string> got;
      for (std::size_t i = 0; i < kept.size(); ++i) got.emplace_back(kept.line(text, i));
      EXPECT_EQ(got, wrap(text, width)) << "width " << width << " after " << append;
    }
  }
}

TEST(WrappedLinesTest, ANewWidthOrAResetWrapsAfresh) {
  std::string text = "one two three\nfour";
  WrappedLines kept;
  kept.update(text, 5);
  EXPECT_EQ(kept.size(), 4u);
  kept.update(text, 80);
  EXPECT_EQ(kept.size(), 2u);
  text = "x";
  kept.reset();
  kept.update(text, 80);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.line(text, 0), "x");
}

}  // namespace
}  // namespace talvoren::tui
