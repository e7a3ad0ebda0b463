#include "tui/cell_buffer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tui/dashboard_fixture.hpp"

namespace talvoren::tui {
namespace {

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};

TEST(CellBufferTest, SetStringClipsAndStyles) {
  const struct {
    const char* name;
    std::uint16_t x;
    std::string_view text;
    std::uint16_t max_width;
    std::string row;
    std::uint16_t end;
  } cases[] = {
      {"plain", 1, "abc", 100, " abc  ", 4},
      {"cut at max width", 0, "abcdef", 3, "abc   ", 3},
      {"cut at the right edge", 4, "abcdef", 100, "    ab", 6},
      {"wide characters", 0, "漢字x", 100, "漢字x ", 5},
      {"a wide character that does not fit whole", 4, "a漢", 100, "    a ", 5},
      {"combining mark joins its character", 0, "e\xCC\x81z", 100, "e\xCC\x81z    ", 2},
      {"control characters skipped", 0, "a\tb\x1b", 100, "ab    ", 2},
      {"start past the edge", 9, "abc", 100, "      ", 9},
  };
  for (const auto& c : cases) {
    CellBuffer buffer(6, 1);
    EXPECT_EQ(buffer.set_string(c.x, 0, c.text, Style{kRed, {}, true}, c.max_width), c.end)
        << c.name;
    EXPECT_EQ(buffer.row_text(0), c.row) << c.name;
  }
}

TEST(CellBufferTest, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  CellBuffer buffer(4, 1);
  buffer.set_string(0, 0, "漢字", {});
  buffer.set_string(1, 0, "ab", {});
  EXPECT_EQ(buffer.row_text(0), " ab ");
}

TEST(CellBufferTest, StylesPatch) {
  CellBuffer buffer(3, 2);
  buffer.set_style(buffer.area(), Style{{}, kBlue, false});
  buffer.set_string(0, 0, "x", Style{kRed, {}, true});
  EXPECT_EQ(buffer.at(0, 0).style, (Style{kRed, kBlue, true}));
  EXPECT_EQ(buffer.at(1, 0).style, (Style{{}, kBlue, false}));
  buffer.set_style(Rect{2, 1, 10, 10}, Style{kRed, {}, false});
  EXPECT_EQ(buffer.at(2, 1).style, (Style{kRed, kBlue, false}));
}

TEST(CellBufferTest, WritesTheWholeFrame) {
  CellBuffer buffer(3, 2);
  buffer.set_string(0, 0, "ab", Style{kRed, kBlue, true});
  buffer.set_string(0, 1, "漢", {});
  std::string out;
  buffer.write_ansi(out);
  EXPECT_EQ(out,
            "\x1b[1;1H\x1b[0m\x1b[1m\x1b[38;2;255;0;0m\x1b[48;2;0;0;255mab\x1b[0m "
            "\x1b[2;1H\x1b[0m漢 \x1b[0m");
}

TEST(CellBufferTest, WritesOnlyWhatChanged) {
  CellBuffer shown(10, 3);
  shown.set_string(0, 1, "hello", Style{kRed, {}, false});
  CellBuffer next = shown;
  std::string out;
  next.write_changes(shown, out);
  EXPECT_EQ(out, "") << "an unchanged frame writes nothing";

  next.set_string(1, 1, "a", Style{kRed, {}, false});
  next.set_string(8, 2, "z", {});
  next.write_changes(shown, out);
  EXPECT_EQ(out, "\x1b[2;2H\x1b[0m\x1b[38;2;255;0;0ma\x1b[3;9H\x1b[0mz\x1b[0m");
}

// Up to four unchanged cells between two changes are written again, which
// costs no more than moving the cursor over them; more are stepped over.
TEST(CellBufferTest, RewritesShortGapsAndStepsOverLongerOnes) {
  const struct {
    std::uint16_t apart;
    std::string out;
  } cases[] = {
      {1, "\x1b[1;2H\x1b[0mab\x1b[0m"},
      {4, "\x1b[1;2H\x1b[0ma   b\x1b[0m"},
      {5, "\x1b[1;2H\x1b[0ma\x1b[1;7Hb\x1b[0m"},
      {6, "\x1b[1;2H\x1b[0ma\x1b[1;8Hb\x1b[0m"},
  };
  for (const auto& c : cases) {
    const CellBuffer shown(10, 1);
    CellBuffer next = shown;
    next.set_string(1, 0, "a", {});
    next.set_string(static_cast<std::uint16_t>(1 + c.apart), 0, "b", {});
    std::string out;
    next.write_changes(shown, out);
    EXPECT_EQ(out, c.out) << c.apart << " apart";
  }
}

TEST(CellBufferTest, ChangesReplayedOnAScreenGiveTheFrame) {
  // Frames that each differ a little from the one before, with wide
  // characters, combining marks and styles; the screen that takes the first
  // whole and then only the changes must show each frame exactly.
  const std::string_view texts[] = {"a", "bc", "漢", "字x", "e\xcc\x81", " ", "ab漢", "——"};
  const Style styles[] = {
      {}, Style{kRed, {}, false}, Style{kRed, kBlue, true}, Style{{}, kBlue, false}};
  std::mt19937 random(7);
  const auto pick = [&](std::size_t count) { return random() % count; };
  CellBuffer shown(12, 4);
  testing::ScreenModel screen(12, 4);
  std::string out;
  shown.write_ansi(out);
  screen.feed(out);
  for (int frame = 0; frame < 300; ++frame) {
    CellBuffer next = shown;
    for (std::size_t edit = pick(4); edit > 0; --edit)
      next.set_string(static_cast<std::uint16_t>(pick(12)), static_cast<std::uint16_t>(pick(4)),
                      texts[pick(std::size(texts))], styles[pick(std::size(styles))]);
    out.clear();
    next.write_changes(shown, out);
    screen.feed(out);
    ASSERT_TRUE(screen.shows(next)) << "frame " << frame;
    shown = next;
  }
}

TEST(RectTest, IntersectAndInner) {
  EXPECT_EQ((Rect{0, 0, 10, 10}.intersect(Rect{5, 5, 10, 10})), (Rect{5, 5, 5, 5}));
  EXPECT_TRUE((Rect{0, 0, 3, 3}.intersect(Rect{5, 5, 1, 1})).empty());
  EXPECT_EQ((Rect{2, 2, 10, 4}.inner(1)), (Rect{3, 3, 8, 2}));
  EXPECT_TRUE((Rect{0, 0, 2, 5}.inner(1)).empty());
}

}  // namespace
}  // namespace talvoren::tui
