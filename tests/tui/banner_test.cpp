#include "tui/banner.hpp"

#include <gtest/gtest.h>

namespace talvoren::tui {
namespace {

TEST(BannerTest, StripAnsi) {
  EXPECT_EQ(strip_ansi("\x1b[97mword\x1b[0m"), "word");
  EXPECT_EQ(strip_ansi("\x1b[38;5;214m"), "");
  EXPECT_EQ(strip_ansi("\x1b[K"), "");
  EXPECT_EQ(strip_ansi("\x1b[?25l"), "\x1b[?25l");
  EXPECT_EQ(strip_ansi("plain"), "plain");
}

TEST(BannerTest, StripAnsiLeavesUnfinishedSequences) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a\x1b[1mb\x1b[Kc\x1b[0;1;33md", "abcd"},
      {"\x1b[", "\x1b["},
      {"\x1b[1;2", "\x1b[1;2"},
      {"\x1b[\x1b[0m", "\x1b["},
      {"\x1b[1x", "\x1b[1x"},
      {"\x1b]0;title\x07", "\x1b]0;title\x07"},
  };
  for (const auto& [text, stripped] : cases) EXPECT_EQ(strip_ansi(text), stripped) << text;
}

TEST(BannerTest, ColouredArtRows) {
  const std::string text = render_banner_colored();
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    rows.push_back(text.substr(start, end - start));
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[12], "");
  EXPECT_EQ(rows[14], "");
  for (int i : {1, 6, 13}) EXPECT_TRUE(rows[i].starts_with("\x1b[97m")) << i;
  for (int i = 7; i <= 11; ++i) EXPECT_TRUE(rows[i].starts_with("\x1b[93m")) << i;
  EXPECT_TRUE(rows[9].ends_with("\x1b[0m"));
}

TEST(BannerTest, ArtForm) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t end; (end = BANNER_ART.find('\n', start)) != std::string::npos; start = end + 1)
    pieces.emplace_back(BANNER_ART.substr(start, end - start));
  pieces.emplace_back(BANNER_ART.substr(start));
  ASSERT_EQ(pieces.size(), 15u);
  for (const auto& piece : pieces) EXPECT_LE(piece.size(), 62u) << piece;
  // The head's three middle rows stand between runs of dashes.
  for (int i = 3; i <= 5; ++i) {
    const std::string row = pieces[i].substr(pieces[i].find_first_not_of(' '));
    EXPECT_TRUE(row.starts_with("--") && row.find("- ") != std::string::npos) << row;
    EXPECT_TRUE(row.ends_with("--") && row.find(" -", row.size() - 12) != std::string::npos) << row;
  }
  EXPECT_TRUE(pieces[13].find_first_not_of(' ') != std::string::npos);
}

TEST(BannerTest, FallbackBoxColours) {
  EXPECT_EQ(render_fallback_colored(),
            "\n"
            "\x1b[38;5;214m╔══════════════════════════════════════════╗\x1b[0m\n"
            "\x1b[38;5;208m║  TalVoren  v2.0.0                        ║\x1b[0m\n"
            "\x1b[38;5;18m║  AI agent platform                       ║\x1b[0m\n"
            "\x1b[38;5;214m╚══════════════════════════════════════════╝\x1b[0m\n"
            "\n");
}

}  // namespace
}  // namespace talvoren::tui
