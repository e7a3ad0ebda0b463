#include "support/text.hpp"

#include <gtest/gtest.h>

namespace talvoren::support {
namespace {

TEST(TextTest, CutsAtCharacterBoundaries) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀 (1+2+3+4 bytes)
  struct Case {
    std::size_t max;
    std::size_t kept;
  };
  for (const auto& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{5, 3}, Case{6, 6},
                        Case{9, 6}, Case{10, 10}, Case{100, 10}}) {
    EXPECT_EQ(cut_at_boundary(text, c.max).size(), c.kept) << c.max;
  }
  EXPECT_EQ(floor_boundary(text, 4), 3u);
  EXPECT_EQ(ceil_boundary(text, 4), 6u);
  EXPECT_EQ(ceil_boundary(text, 7), 10u);
  EXPECT_EQ(ceil_boundary(text, 50), 10u);
  EXPECT_EQ(char_count(text), 4u);
}

TEST(TextTest, CompletePrefixHoldsBackOnlyACharacterCutAtTheEnd) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀 (1+2+3+4 bytes)
  struct Case {
    std::size_t length;
    std::size_t complete;
  };
  for (const auto& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{4, 3}, Case{5, 3},
                        Case{6, 6}, Case{7, 6}, Case{9, 6}, Case{10, 10}}) {
    EXPECT_EQ(complete_prefix(std::string_view(text).substr(0, c.length)), c.complete) << c.length;
  }
  // Bytes no further byte can make valid are not held back: the check sees them.
  EXPECT_EQ(complete_prefix("a\x80\x80\x80\x80"), 5u);
  EXPECT_EQ(complete_prefix("a\xC3\xA9\x80"), 4u);
}

TEST(TextTest, LossyDecodingReplacesEachMaximalSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                        // overlong lead: each byte alone
      {"\xE2\x82", fffd},                               // truncated at the end: one subpart
      {"\xE2\x82x", fffd + "x"},                        // truncated before an ASCII byte
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate: lead has no valid second byte
      {"\xF0\x9F\x98", fffd},                           // three of four bytes
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\x80\x80", fffd + fffd},                        // stray continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

// Long runs of ASCII are checked a word at a time: a bad byte must be found
// wherever it sits in the run, and a good character after one accepted.
TEST(TextTest, ValidatesAtEveryPlaceInALongText) {
  const std::string ascii(21, 'a');
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    for (const std::string inserted : {"\xFF", "\x80", "\xC3", "\xE2\x82", "\xED\xA0\x80"}) {
      std::string text = ascii;
      text.insert(at, inserted);
      EXPECT_FALSE(is_valid_utf8(text)) << at << " " << text;
    }
    for (const std::string inserted : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"}) {
      std::string text = ascii;
      text.insert(at, inserted);
      EXPECT_TRUE(is_valid_utf8(text)) << at << " " << text;
    }
  }
}

TEST(TextTest, TrimsUnicodeWhiteSpace) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B";
  EXPECT_EQ(trim(" \t\n" + nbsp + "x y" + ideographic + "\r\n"), "x y");
  EXPECT_EQ(trim_start("  x  "), "x  ");
  EXPECT_EQ(trim_end("  x  "), "  x");
  EXPECT_EQ(trim(zwsp + "x"), zwsp + "x");   // not White_Space
  EXPECT_EQ(trim(" \xE0\xA0"), "\xE0\xA0");  // a cut-off sequence is not white space
  EXPECT_EQ(trim("   "), "");
}

TEST(TextTest, LowerCasesFully) {
  EXPECT_EQ(to_lower("HeLLo"), "hello");
  EXPECT_EQ(to_lower("\xC4\xB0stanbul"), "i\xCC\x87stanbul");  // U+0130 -> i + U+0307
  EXPECT_EQ(to_lower("\xC3\x84\xC3\x96\xC3\x9C"), "\xC3\xA4\xC3\xB6\xC3\xBC");  // ÄÖÜ
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");                  // ΟΣ: final sigma
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace talvoren::support
