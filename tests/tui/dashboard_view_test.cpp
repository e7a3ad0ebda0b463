// Frames drawn into an in-memory cell buffer, without any terminal.
#include "tui/dashboard_view.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tui/dashboard_fixture.hpp"
#include "tui/display_width.hpp"

namespace talvoren::tui {
namespace {

using testing::Dashboard;

// The column where `text` starts on row `y` (cells compared by their symbols).
std::optional<std::uint16_t> find(const CellBuffer& frame, std::uint16_t y, std::string_view text) {
  // Tries each start column in turn and joins the symbols of the cells from there until the joined
  // text holds at least as many bytes as `text`. A multi-byte symbol such as "╭" adds three bytes.
  // The first column whose joined text begins with `text` is returned.
  for (std::uint16_t x = 0; x < frame.width(); ++x) {
    std::string run;
    for (std::uint16_t i = x; i < frame.width() && run.size() < text.size(); ++i)
      run += frame.at(i, y).symbol;
    if (run.starts_with(text)) return x;
  }
  return std::nullopt;
}

// Returns the topmost row on which `text` appears at any column, so callers get the first match
// even if the text repeats lower down.
std::optional<std::uint16_t> find_row(const CellBuffer& frame, std::string_view text) {
  for (std::uint16_t y = 0; y < frame.height(); ++y)
    if (find(frame, y, text)) return y;
  return std::nullopt;
}

// Accepts only text whose first eight characters are two-digit groups joined by colons: "12:34:56"
// passes, and "1:23:456" fails because it has a colon where a digit belongs. Text shorter than
// eight bytes fails at once.
bool is_clock(std::string_view text) {
  if (text.size() < 8) return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (i == 2 || i == 5 ? text[i] != ':' : !std::isdigit(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// Each card's title sits on its top border, so the corner is one column left of the title and the
// value row is the row below it.
TEST(DashboardViewTest, CardsTitlesValuesAndColours) {
  Dashboard d;
  d.app.provider = "anthropic";
  d.app.model = "claude-test";
  d.app.tokens_used = 12;
  d.app.message_count = 3;
  const CellBuffer frame = d.draw(100, 30);
  // Cards are laid out in two rows with tops at rows 0 and 4. The clock's value changes from one
  // draw to the next, so an empty value means "check only its shape".
  const struct {
    std::string_view title;
    std::uint16_t row;
    std::string value;
    Rgb colour;
  } cards[] = {
      {" PROVIDER ", 0, "anthropic", palette::CYAN},
      {" MODEL ", 0, "claude-test", palette::GREEN},
      {" CLOCK ", 0, "", palette::AMBER},
      {" TOKENS ", 4, "12/4096", palette::MAGENTA},
      {" MESSAGES ", 4, "3", palette::CYAN},
  };
  for (const auto& card : cards) {
    const auto x = find(frame, card.row, card.title);
    ASSERT_TRUE(x) << card.title;
    ASSERT_GE(*x, 19) << "cards stand right of the 18-column logo";
    // The top-left corner is drawn unbolded in the card's colour, while the title next to it is
    // bold in the same colour.
    const Cell& corner = frame.at(*x - 1, card.row);
    EXPECT_EQ(corner.symbol, "╭") << card.title;
    EXPECT_EQ(corner.style, (Style{card.colour, palette::SCREEN, false})) << card.title;
    EXPECT_EQ(frame.at(*x, card.row).style, (Style{card.colour, palette::SCREEN, true}))
        << card.title;
    // The value: one padding column in from the border, on the card's inside.
    const Cell& padding = frame.at(*x, card.row + 1);
    EXPECT_EQ(padding.symbol, " ");
    EXPECT_EQ(padding.style.bg, palette::CARD_INSIDE);
    std::string value;
    // Reads at least eight cells so that the clock's eight characters are read even though its
    // expected value is empty. "claude-test" reads eleven cells.
    const std::size_t length = std::max<std::size_t>(card.value.size(), 8);
    for (std::uint16_t i = *x + 1; i < *x + 1 + length; ++i)
      value += frame.at(i, card.row + 1).symbol;
    if (card.value.empty()) {
      EXPECT_TRUE(is_clock(value)) << value;
    } else {
      // Trailing blanks are trimmed before comparing. If every cell were blank, find_last_not_of
      // would return npos, npos + 1 wraps to 0, and the result is an empty string.
      EXPECT_EQ(value.substr(0, value.find_last_not_of(' ') + 1), card.value) << card.title;
    }
    // Only the first value cell's style is checked: bold VALUE on the card's inside.
    EXPECT_EQ(frame.at(*x + 1, card.row + 1).style,
              (Style{palette::VALUE, palette::CARD_INSIDE, true}))
        << card.title;
  }
  // The logo and the version under it.
  EXPECT_EQ(frame.at(2, 0).symbol, "▄");
  // The logo's colours change by row: cyan at the top, magenta at row 5 and slate at row 7. The
  // version line under it starts at column 0 with a blank, so column 1 holds its first bold amber
  // character.
  EXPECT_EQ(frame.at(2, 0).style, (Style{palette::CYAN, palette::SCREEN, true}));
  EXPECT_EQ(frame.at(2, 5).style.fg, palette::MAGENTA);
  EXPECT_EQ(frame.at(2, 7).style.fg, palette::SLATE);
  EXPECT_EQ(find(frame, 8, " v2.0.0 "), 0);
  EXPECT_EQ(frame.at(1, 8).style, (Style{palette::AMBER, palette::SCREEN, true}));
}

// The fixture's app is left untouched here, so the provider and model show a dash placeholder, and
// the tokens card shows zero used out of the default limit of 4096.
TEST(DashboardViewTest, PlaceholdersBeforeTheFirstStats) {
  Dashboard d;
  const CellBuffer frame = d.draw(100, 30);
  const auto provider = find(frame, 0, " PROVIDER ");
  const auto model = find(frame, 0, " MODEL ");
  ASSERT_TRUE(provider && model);
  EXPECT_EQ(frame.at(*provider + 1, 1).symbol, "—");
  EXPECT_EQ(frame.at(*model + 1, 1).symbol, "—");
  EXPECT_TRUE(find(frame, 5, "0/4096"));
}

// A limit of 0 gives 0.0% whatever is used. Up to 50.0% is green, above it up to 80.0% is amber,
// and above 80.0% is red. 5000 of 4096 is 122.1%, but the bar fills only to 100%. filled_percent
// is the whole percentage the expected fill count is rounded from.
TEST(DashboardViewTest, UsageGauge) {
  const struct {
    std::uint64_t used, limit;
    std::string label;
    Rgb colour;
    int filled_percent;
  } cases[] = {
      {0, 4096, "0.0%", palette::GREEN, 0},     {0, 0, "0.0%", palette::GREEN, 0},
      {7, 0, "0.0%", palette::GREEN, 0},        {500, 1000, "50.0%", palette::GREEN, 50},
      {501, 1000, "50.1%", palette::AMBER, 50}, {800, 1000, "80.0%", palette::AMBER, 80},
      {801, 1000, "80.1%", palette::RED, 80},   {5000, 4096, "122.1%", palette::RED, 100},
  };
  for (const auto& c : cases) {
    Dashboard d;
    d.app.tokens_used = c.used;
    d.app.token_limit = c.limit;
    const CellBuffer frame = d.draw(100, 30);
    const auto title = find(frame, 4, " USAGE ");
    ASSERT_TRUE(title) << c.label;
    EXPECT_EQ(frame.at(*title - 1, 4).style.fg, c.colour) << c.label;
    EXPECT_EQ(frame.at(*title, 4).style, (Style{c.colour, palette::SCREEN, true})) << c.label;

    // The bar fills the card's inner area between the paddings.
    const std::uint16_t left = *title + 1;
    std::uint16_t right = left;
    while (frame.at(right, 5).symbol != "│") ++right;
    --right;  // the right padding
    const int width = right - left;
    int filled = 0;
    for (std::uint16_t x = left; x < right; ++x) {
      const Cell& cell = frame.at(x, 5);
      if (cell.symbol == "█") {
        ++filled;
        EXPECT_EQ(cell.style.fg, c.colour) << c.label;
      } else {
        EXPECT_EQ(cell.style.bg, palette::SLATE) << c.label;
      }
    }
    // Rounds half up. A 20-cell bar at 50% expects (20·50 + 50)/100 = 10 filled cells, and at 0%
    // it expects none.
    EXPECT_EQ(filled, (width * c.filled_percent + 50) / 100) << c.label;

    // The percentage label may sit on a different row from the bar, so every row is searched.
    const auto label_row = find_row(frame, c.label);
    ASSERT_TRUE(label_row) << c.label;
    const auto label_x = *find(frame, *label_row, c.label);
    EXPECT_GT(label_x, left);
    EXPECT_TRUE(frame.at(label_x, *label_row).style.bold) << c.label;
    // The label's colour is checked only when nothing is filled. With a filled bar, only its
    // boldness is checked.
    if (c.filled_percent == 0) {
      EXPECT_EQ(frame.at(label_x, *label_row).style.fg, c.colour) << c.label;
    }
  }
}

// A 200-character model name is far wider than the card, so it must be clipped inside the paddings
// on its single value row.
TEST(DashboardViewTest, ALongModelNameIsCutAtThePadding) {
  Dashboard d;
  d.app.model = std::string(200, 'M');
  const CellBuffer frame = d.draw(100, 30);
  const auto title = find(frame, 0, " MODEL ");
  ASSERT_TRUE(title);
  std::uint16_t border = *title;
  while (frame.at(border, 1).symbol != "│") ++border;
  EXPECT_EQ(frame.at(border - 1, 1).symbol, " ") << "the right padding stays blank";
  EXPECT_EQ(frame.at(border - 2, 1).symbol, "M");
  EXPECT_EQ(frame.at(*title, 1).symbol, " ") << "the left padding stays blank";
  EXPECT_EQ(frame.at(*title + 1, 1).symbol, "M");
  EXPECT_EQ(frame.at(*title + 1, 2).symbol, " ") << "not wrapped";
}

// Each case starts from a fresh dashboard and presses its keys in order. "i" opens input mode,
// later characters are typed into it, and "/" opens command mode. At 80×24 the footer takes rows
// 21 to 23, with the title on the border row and the text on the row below.
TEST(DashboardViewTest, FooterInEachMode) {
  const struct {
    std::vector<std::string> keys;
    std::string title;
    std::string text;
    Rgb border;
    Rgb text_colour;
    bool bold;
  } cases[] = {
      {{},
       " NORMAL ",
       " READY — /:cmd i:input q:quit ",
       palette::SLATE,
       palette::FOOTER_TEXT,
       false},
      {{"i"}, " INPUT ", " ", palette::GREEN, palette::VALUE, true},
      {{"i", "h", "é"}, " INPUT ", " hé", palette::GREEN, palette::VALUE, true},
      {{"/"}, " CMD ", " /", palette::AMBER, palette::AMBER, true},
  };
  for (const auto& c : cases) {
    Dashboard d;
    for (const auto& key : c.keys) d.app.handle_key(Key{KeyCode::Char, key});
    const CellBuffer frame = d.draw(80, 24);
    EXPECT_EQ(find(frame, 21, c.title), 1) << c.title;
    EXPECT_EQ(frame.at(0, 21).symbol, "╭");
    EXPECT_EQ(frame.at(0, 21).style.fg, c.border) << c.title;
    EXPECT_EQ(frame.at(1, 21).style, (Style{c.border, palette::SCREEN, true})) << c.title;
    EXPECT_EQ(find(frame, 22, c.text), 1) << c.title;
    EXPECT_EQ(frame.at(1, 22).style, (Style{c.text_colour, palette::CARD_INSIDE, c.bold}))
        << c.title;
    // Column 78 is the last column inside the right border. Its background stays SCREEN, so the
    // CARD_INSIDE background covers only the text's own cells.
    EXPECT_EQ(frame.at(78, 22).style.bg, palette::SCREEN)
        << "only the text has the text's background";
  }
}

// At 80×24 the pane's top border is row 9. " INTERFACE " covers columns 1 to 11, and the message
// count title starts two columns after it.
TEST(DashboardViewTest, OutputPaneTitlesAndText) {
  Dashboard d;
  d.app.message_count = 12;
  const CellBuffer frame = d.draw(80, 24);
  EXPECT_EQ(frame.at(0, 9).symbol, "╭");
  EXPECT_EQ(frame.at(0, 9).style, (Style{palette::PANE_BORDER, palette::SCREEN, false}));
  EXPECT_EQ(find(frame, 9, " INTERFACE "), 1);
  EXPECT_EQ(frame.at(1, 9).style, (Style{palette::SLATE, palette::SCREEN, true}));
  EXPECT_EQ(find(frame, 9, " 12 msgs "), 13);
  EXPECT_EQ(frame.at(13, 9).style, (Style{palette::MUTED, palette::SCREEN, false}));
  // The art starts with an empty line; its robot's antenna is on the next.
  EXPECT_EQ(frame.row_text(10), "│" + std::string(78, ' ') + "│");
  EXPECT_TRUE(find(frame, 11, "o"));
  // The art's cells carry a default-constructed foreground, unbolded, on the screen background.
  EXPECT_EQ(frame.at(5, 11).style, (Style{{}, palette::SCREEN, false}));
  // The pane spans rows 9 to 20 at this size. Its two border rows leave 10 inside rows, 10 to 19,
  // and its two border columns leave an inside width of 78.
  EXPECT_EQ(d.app.pane_size().width, 78);
  EXPECT_EQ(d.app.pane_size().height, 10);
}

TEST(DashboardViewTest, TheNewestReplyIsShownAtTheBottom) {
  Dashboard d;
  // This first draw gives the app its pane size before any keys or output arrive.
  d.draw(80, 24);
  for (const char* key : {"i", "h", "i"}) d.app.handle_key(Key{KeyCode::Char, key});
  // Typing "hi" in input mode and pressing Enter echoes it as "» hi". The reply arrives through
  // the events channel and appears only once poll_events has run.
  d.app.handle_key(Key{KeyCode::Enter, {}});
  d.events_tx.try_send(AgentOutput{"hello back"});
  d.app.poll_events();
  CellBuffer frame = d.draw(80, 24);
  EXPECT_EQ(find_row(frame, "T> hello back"), 19u) << "the pane's last row";
  EXPECT_EQ(find_row(frame, "» hi"), 18u);

  // Up at the bound stays; Down and then Up come back to the same view.
  const auto bound = d.app.scroll;
  d.app.handle_key(Key{KeyCode::Up, {}});
  EXPECT_EQ(d.app.scroll, bound);
  d.app.handle_key(Key{KeyCode::Down, {}});
  frame = d.draw(80, 24);
  EXPECT_EQ(find_row(frame, "T> hello back"), std::nullopt);
  d.app.handle_key(Key{KeyCode::Up, {}});
  frame = d.draw(80, 24);
  EXPECT_EQ(find_row(frame, "T> hello back"), 19u);
}

TEST(DashboardViewTest, EveryAppendBringsTheNewestLineIntoView) {
  // At 80×24 the pane has 10 rows (10 to 19) and the art alone overflows it.
  const std::string last_border = "╚" + [] {
    // Builds the last line that /help prints: a bottom border with 30 "═" between its corners.
    std::string line;
    for (int i = 0; i < 30; ++i) line += "═";
    return line;
  }() + "╝";
  const struct {
    std::string opener, typed;
    std::string newest;
  } cases[] = {
      {"/", "help", last_border},
      {":", "bogus", "Unknown: bogus — type /help"},
      {"i", "hello", "» hello"},
  };
  // Covers the three ways an Enter appends output: a command, an unknown ":" command, and plain
  // input. In every case the newest line must land on row 19, the pane's last inside row.
  for (const auto& c : cases) {
    Dashboard d;
    d.draw(80, 24);
    d.type(c.opener);
    d.type(c.typed);
    d.press({Key{KeyCode::Enter, {}}});
    const CellBuffer frame = d.draw(80, 24);
    EXPECT_EQ(find(frame, 19, c.newest), 1) << c.typed << "\n" << frame.row_text(19);
  }
}

TEST(DashboardViewTest, AViewAtTheNewestLineStaysThereWhenTheScreenChanges) {
  Dashboard d;
  // Draws at the large size first so that the 40 replies are appended to a pane of known size.
  // They overflow it, and the view follows the newest reply.
  d.draw(200, 50);
  for (int i = 0; i < 40; ++i) d.app.append_agent_output("reply " + std::to_string(i));
  // The pane spans rows 10 to 45 at 200×50, rows 10 to 19 at 80×24.
  EXPECT_EQ(find(d.draw(200, 50), 45, "T> reply 39"), 1);
  // Redraws the same app at several sizes, down to 20 columns wide. Each time, the newest reply
  // stays on the pane's last inside row.
  for (const auto& [width, height, last_row] :
       std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>>{
           {80, 24, 19}, {20, 24, 19}, {120, 40, 35}, {200, 50, 45}}) {
    const CellBuffer frame = d.draw(width, height);
    EXPECT_EQ(find(frame, last_row, "T> reply 39"), 1) << width << "×" << height;
  }

  // A view scrolled away from the newest line keeps its place.
  d.press({Key{KeyCode::Down, {}}, Key{KeyCode::Down, {}}});
  // The scroll value after moving away from the newest line must survive a draw at a new height
  // unchanged.
  const auto scrolled = d.app.scroll;
  d.draw(80, 30);
  EXPECT_EQ(d.app.scroll, scrolled);
}

TEST(DashboardViewTest, TabsAreBlanksToTheNextMultipleOfEight) {
  Dashboard d;
  d.draw(80, 24);
  // Tab stops are counted from each row's start. "T> a" is 4 columns wide, so the first tab adds
  // four blanks to reach column 8. "bc" ends at 10, and the next tab adds six blanks to reach 16.
  // "漢" is two columns wide, so its tab adds six blanks.
  d.app.append_agent_output("a\tbc\td\n\tx\n漢\ty");
  const CellBuffer frame = d.draw(80, 24);
  EXPECT_EQ(find(frame, 17, "T> a    bc      d "), 1) << frame.row_text(17);
  EXPECT_EQ(find(frame, 18, "        x "), 1) << frame.row_text(18);
  EXPECT_EQ(find(frame, 19, "漢      y "), 1) << frame.row_text(19);
}

// Each case reads as follows. At height 10, the single row after the header goes to the pane.
// Heights 12 and 13 give the footer 2 and then 3 rows. Height 14 gives the pane its second row. At
// 2×200 the pane takes 200 − 9 − 3 = 188 rows.
TEST(DashboardViewTest, SmallScreensDrawWhatFits) {
  // The header keeps its 9 rows first, then one row of output, then the
  // footer's up to 3 rows; what has no room is not drawn. -1: not on screen.
  const struct {
    std::uint16_t width, height;
    int pane_top, pane_rows, footer_top, footer_rows;
  } cases[] = {
      {0, 0, -1, 0, -1, 0},     {1, 1, -1, 0, -1, 0},   {5, 3, -1, 0, -1, 0},
      {18, 9, -1, 0, -1, 0},    {20, 10, 9, 1, -1, 0},  {19, 12, 9, 1, 10, 2},
      {19, 13, 9, 1, 10, 3},    {40, 14, 9, 2, 11, 3},  {300, 2, -1, 0, -1, 0},
      {2, 200, 9, 188, 197, 3}, {80, 24, 9, 12, 21, 3},
  };
  for (const auto& c : cases) {
    Dashboard d;
    // A model name made of wide characters and tokens over the limit push clipping and the gauge's
    // overflow at every size.
    d.app.model = "漢字漢字漢字漢字漢字漢字";
    d.app.tokens_used = 5000;
    const CellBuffer frame = d.draw(c.width, c.height);
    const std::string name = std::to_string(c.width) + "×" + std::to_string(c.height);
    ASSERT_EQ(frame.width(), c.width) << name;
    ASSERT_EQ(frame.height(), c.height) << name;
    // Every row fills the width exactly, wide characters included, on a background.
    for (std::uint16_t y = 0; y < c.height; ++y) {
      // Measuring each row in display columns means a wide character cut at the edge can neither
      // spill past the width nor leave a gap.
      EXPECT_EQ(display_width(frame.row_text(y)), c.width) << name << " row " << y;
      for (std::uint16_t x = 0; x < c.width; ++x)
        EXPECT_TRUE(frame.at(x, y).style.bg) << name << " " << x << "," << y;
    }

    // The logo's first 18 columns, and the cards right of them.
    if (c.width > 2 && c.height > 0) {
      EXPECT_EQ(frame.at(2, 0).symbol, "▄") << name;
    }
    if (c.width >= 24 && c.height >= 4) {
      EXPECT_EQ(frame.at(18, 0).symbol, "╭") << name;
    }
    if (c.width >= 8 && c.height > 8) {
      EXPECT_EQ(find(frame, 8, " v2.0.0 "), 0) << name;
    }

    // The pane and the footer where they fit, with their borders and titles.
    const bool has_inside = c.width > 2 && c.pane_rows > 2;
    EXPECT_EQ(d.app.pane_size().height, has_inside ? c.pane_rows - 2 : 0) << name;
    if (c.pane_top >= 0) {
      const auto top = static_cast<std::uint16_t>(c.pane_top);
      // Even a one-row pane paints its rightmost top cell in the pane's border colour.
      EXPECT_EQ(frame.at(c.width - 1, top).style.fg, palette::PANE_BORDER) << name;
      if (c.pane_rows > 1) {
        EXPECT_EQ(frame.at(0, top).symbol, "╭") << name;
        if (c.width >= 13) {
          EXPECT_EQ(find(frame, top, " INTERFACE "), 1) << name;
        }
      }
    }
    if (c.footer_top >= 0) {
      const auto top = static_cast<std::uint16_t>(c.footer_top);
      // The footer always ends on the screen's last row, whether it has 2 or 3 rows.
      EXPECT_EQ(top + c.footer_rows, c.height) << name;
      EXPECT_EQ(frame.at(0, top).symbol, "╭") << name;
      EXPECT_EQ(frame.at(0, top + c.footer_rows - 1).symbol, "╰") << name;
      EXPECT_EQ(frame.at(0, top).style.fg, palette::SLATE) << name;
      if (c.width >= 10) {
        EXPECT_EQ(find(frame, top, " NORMAL "), 1) << name;
      }
    } else if (c.height > 0) {
      EXPECT_FALSE(find_row(frame, "NORMAL")) << name;
    }
  }
}

}  // namespace
}  // namespace talvoren::tui
