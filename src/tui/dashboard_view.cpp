/*
 * Lays out and paints the whole dashboard into a cell buffer. `layout_of` splits the screen into
 * three bands of rows: header, output pane and footer. `render` fills the header with the logo and
 * a three-by-two grid of cards, then draws the output pane and the footer. Each painter first sets
 * a background style on its whole area and then writes inside a rounded border, so cells it leaves
 * alone still show the screen colour. `draw_frame` hands the state its pane size before rendering,
 * so the state's scroll limits match the frame being drawn.
 */
#include "tui/dashboard_view.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "tui/block.hpp"
#include "tui/display_width.hpp"

namespace talvoren::tui {
namespace {

// Eight logo rows plus the version line that `render_logo` draws below them.
constexpr std::uint16_t kHeaderRows = 9;
// Footer height; `layout_of` gives it up before the output pane's last row.
constexpr std::uint16_t kFooterRows = 3;
// Width taken by the logo at the header's left; the six cards share the rest of the header width.
constexpr std::uint16_t kLogoColumns = 18;

// One logo line with its own colour and weight.
struct LogoRow {
  std::string_view text;
  Rgb colour;
  bool bold;
};

// A squarish face: upper edge, brow, eyes, under the eyes, a solid band,
// two rows of mouth grille and the lower edge.
constexpr std::array<LogoRow, 8> kLogo{{
    {"  ▄▄▄▄▄▄▄▄▄▄▄▄▄▄", palette::CYAN, true},
    {"  █▀▀▀▀▀▀▀▀▀▀▀▀█", palette::CYAN, true},
    {"  █  ▄█▄  ▄█▄  █", palette::CYAN, false},
    {"  █  ▀▀▀  ▀▀▀  █", palette::CYAN, false},
    {"  ██████████████", palette::CYAN, true},
    {"  █ █ █ █ █ █ ██", palette::MAGENTA, false},
    {"  ██ █ █ █ █ █ █", palette::MAGENTA, false},
    {"  ▀▀▀▀▀▀▀▀▀▀▀▀▀▀", palette::SLATE, false},
}};

// Draws a card's border and title in `colour`, paints the inside with the card background, then
// returns the inside less one column on each side. Example: an inside at x=10 of width 20 gives
// x=11 and width 18. An inside of two columns or fewer yields a zero-width rectangle, which
// callers test with `empty()` before writing.
Rect card_frame(CellBuffer& frame, Rect area, std::string_view title, Rgb colour) {
  const Rect inside = draw_rounded_block(frame, area, Style{colour, palette::SCREEN, false},
                                         {Title{title, Style{colour, {}, true}}});
  frame.set_style(inside, Style{{}, palette::CARD_INSIDE, false});
  // One blank column of padding inside the border on either side.
  if (inside.width <= 2) return Rect{inside.x, inside.y, 0, inside.height};
  return Rect{static_cast<std::uint16_t>(inside.x + 1), inside.y,
              static_cast<std::uint16_t>(inside.width - 2), inside.height};
}

// Draws the logo rows top to bottom and, on the row after them, the version in amber. Rows past
// the area's height are skipped, and each string is cut at the area's width.
void render_logo(CellBuffer& frame, Rect area, const TuiApp& app) {
  frame.set_style(area, Style{{}, palette::SCREEN, false});
  for (std::uint16_t row = 0; row < area.height && row < kLogo.size() + 1; ++row) {
    const auto y = static_cast<std::uint16_t>(area.y + row);
    if (row < kLogo.size()) {
      const LogoRow& logo = kLogo[row];
      frame.set_string(area.x, y, logo.text, Style{logo.colour, {}, logo.bold}, area.width);
    } else {
      frame.set_string(area.x, y, fmt::format(" {} ", app.version), Style{palette::AMBER, {}, true},
                       area.width);
    }
  }
}

// Fills the card's inside with a bar whose filled share is the usage floored to a whole percent
// and clamped to 0..100, then centres the percentage on the middle row. Example: 37.6% on a
// 40-column bar gives whole 37 and filled lround(14.8)=15 columns. The label "37.6%" is 5 wide, so
// it starts at offset (40-5)/2=17.
void render_gauge(CellBuffer& frame, Rect area, const TuiApp& app) {
  const double percent = usage_percent(app.tokens_used, app.token_limit);
  const Rgb colour = gauge_colour(percent);
  const Rect bar = card_frame(frame, area, " USAGE ", colour);
  if (bar.empty()) return;
  const double whole = std::clamp(std::floor(percent), 0.0, 100.0);
  const auto filled = static_cast<std::uint16_t>(std::lround(bar.width * whole / 100.0));
  const std::string label = fmt::format("{:.1f}%", percent);
  const auto label_width =
      static_cast<std::uint16_t>(std::min<std::size_t>(display_width(label), bar.width));
  const auto label_x = static_cast<std::uint16_t>(bar.x + (bar.width - label_width) / 2);
  const auto label_y = static_cast<std::uint16_t>(bar.y + bar.height / 2);

  // Every bar cell is overwritten with a full block or a blank, so the card's inside colour never
  // shows through the bar.
  for (std::uint16_t y = bar.y; y < bar.bottom(); ++y)
    for (std::uint16_t x = bar.x; x < bar.right(); ++x) {
      const bool is_filled = x < bar.x + filled;
      frame.at(x, y).symbol = is_filled ? "█" : " ";
      frame.at(x, y).style = Style{colour, palette::SLATE, false};
    }
  // The label stays readable over the filled part by swapping its colours there.
  for (std::uint16_t i = 0; i < label_width; ++i) {
    const auto x = static_cast<std::uint16_t>(label_x + i);
    Cell& cell = frame.at(x, label_y);
    // The label is formatted from a number into ASCII, so byte i is the character shown at column
    // i.
    cell.symbol = std::string(1, label[i]);
    cell.style = x < bar.x + filled ? Style{palette::SLATE, colour, true}
                                    : Style{colour, palette::SLATE, true};
  }
}

// Draws the output pane with the message count as a second title, then the wrapped lines from the
// scroll offset, at most one per text row.
void render_output(CellBuffer& frame, Rect area, const TuiApp& app) {
  frame.set_style(area, Style{{}, palette::SCREEN, false});
  const std::string msgs = fmt::format(" {} msgs ", app.message_count);
  const Rect text = draw_rounded_block(frame, area, Style{palette::PANE_BORDER, {}, false},
                                       {Title{" INTERFACE ", Style{palette::SLATE, {}, true}},
                                        Title{msgs, Style{palette::MUTED, {}, false}}});
  if (text.empty()) return;

  const std::size_t count = app.wrapped_line_count(text.width);
  // After the output was replaced, `scroll` may stand past its end.
  const std::size_t bound = count > text.height ? count - text.height : 0;
  const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(app.scroll, bound));
  for (std::size_t row = 0; row < text.height && first + row < count; ++row)
    frame.set_string(text.x, static_cast<std::uint16_t>(text.y + row),
                     app.wrapped_line(first + row), Style{}, text.width);
}

// Picks the footer's title, border colour and text from the mode. Input and Command echo the typed
// input; Normal shows the status with the key hints.
void render_footer(CellBuffer& frame, Rect area, const TuiApp& app) {
  struct Look {
    std::string_view title;
    Rgb border;
    std::string text;
    Rgb text_colour;
    bool bold;
  };
  const Look look = [&]() -> Look {
    switch (app.mode) {
      case InputMode::Input:
        return {" INPUT ", palette::GREEN, " " + app.input, palette::VALUE, true};
      case InputMode::Command:
        return {" CMD ", palette::AMBER, " " + app.input, palette::AMBER, true};
      case InputMode::Normal:
        break;
    }
    // Normal, and any mode the switch does not return for, ends here.
    return {" NORMAL ", palette::SLATE, fmt::format(" {} — /:cmd i:input q:quit ", app.status),
            palette::FOOTER_TEXT, false};
  }();
  frame.set_style(area, Style{{}, palette::SCREEN, false});
  const Rect inside = draw_rounded_block(frame, area, Style{look.border, {}, false},
                                         {Title{look.title, Style{look.border, {}, true}}});
  if (inside.empty()) return;
  frame.set_string(inside.x, inside.y, look.text,
                   Style{look.text_colour, palette::CARD_INSIDE, look.bold}, inside.width);
}

}  // namespace

// Both thresholds are strict: exactly 50 stays green and exactly 80 stays amber.
Rgb gauge_colour(double percent) {
  if (percent > 80.0) return palette::RED;
  if (percent > 50.0) return palette::AMBER;
  return palette::GREEN;
}

// `localtime_r` fills the caller's own struct rather than shared static storage; the hour runs 0
// to 23.
std::string local_clock_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

void render_card(CellBuffer& frame, Rect area, std::string_view title, std::string_view value,
                 Rgb colour) {
  const Rect inside = card_frame(frame, area, title, colour);
  if (inside.empty()) return;
  frame.set_string(inside.x, inside.y, value, Style{palette::VALUE, {}, true}, inside.width);
}

namespace {

// The three bands stack with no gaps and share the screen's x and width.
struct Layout {
  Rect header;
  Rect output;
  Rect footer;
};

Layout layout_of(Rect screen) {
  // The header and footer keep their rows while there is room for one row
  // of output between them; a smaller screen loses the footer first.
  const auto header_rows = std::min(kHeaderRows, screen.height);
  // `rest - 1` keeps one output row, and `std::max` holds it at zero when rest is 0. Example: 20
  // rows give header 9, footer 3 and output 8. 11 rows give header 9, footer 1 and output 1. 10
  // rows give footer 0 and output 1. 5 rows give only a header of 5.
  const auto rest = static_cast<std::uint16_t>(screen.height - header_rows);
  const auto footer_rows =
      static_cast<std::uint16_t>(std::min<int>(kFooterRows, std::max(rest - 1, 0)));
  const Rect header{screen.x, screen.y, screen.width, header_rows};
  const Rect output{screen.x, static_cast<std::uint16_t>(screen.y + header_rows), screen.width,
                    static_cast<std::uint16_t>(rest - footer_rows)};
  return Layout{header, output, Rect{screen.x, output.bottom(), screen.width, footer_rows}};
}

// The output pane's text area: inside its border, without padding.
PaneSize pane_of(const Layout& layout) {
  const Rect text = layout.output.inner(1);
  return PaneSize{text.width, text.height};
}

}  // namespace

// Paints the screen background first, then each band; the cards sit on a three-column, two-row
// grid right of the logo.
PaneSize render(CellBuffer& frame, const TuiApp& app) {
  const Rect screen = frame.area();
  frame.set_style(screen, Style{{}, palette::SCREEN, false});
  const Layout layout = layout_of(screen);
  const Rect& header = layout.header;

  const auto logo_columns = std::min(kLogoColumns, header.width);
  render_logo(frame, Rect{header.x, header.y, logo_columns, header.height}, app);

  const Rect cards{static_cast<std::uint16_t>(header.x + logo_columns), header.y,
                   static_cast<std::uint16_t>(header.width - logo_columns), header.height};
  // The upper card row gets the floor of half the header rows and the lower row the rest, so 9
  // rows split 4 and 5.
  const auto top_rows = static_cast<std::uint16_t>(cards.height / 2);
  const auto cell = [&](int column, int row) {
    // Column edges come from integer division of the running width, so neighbouring cards share an
    // edge and the widths sum to the full width. Example: 82 columns split at 0, 27, 54 and 82
    // into widths 27, 27 and 28.
    const auto left = static_cast<std::uint16_t>(cards.x + cards.width * column / 3);
    const auto right = static_cast<std::uint16_t>(cards.x + cards.width * (column + 1) / 3);
    const auto top = static_cast<std::uint16_t>(row == 0 ? cards.y : cards.y + top_rows);
    const auto rows = static_cast<std::uint16_t>(row == 0 ? top_rows : cards.height - top_rows);
    return Rect{left, top, static_cast<std::uint16_t>(right - left), rows};
  };
  render_card(frame, cell(0, 0), " PROVIDER ", app.provider, palette::CYAN);
  render_card(frame, cell(1, 0), " MODEL ", app.model, palette::GREEN);
  // The clock is read on each render, so it moves only when a frame is drawn.
  render_card(frame, cell(2, 0), " CLOCK ", local_clock_text(), palette::AMBER);
  render_card(frame, cell(0, 1), " TOKENS ", fmt::format("{}/{}", app.tokens_used, app.token_limit),
              palette::MAGENTA);
  // The usage gauge takes the middle of the lower row in place of a plain card.
  render_gauge(frame, cell(1, 1), app);
  render_card(frame, cell(2, 1), " MESSAGES ", fmt::format("{}", app.message_count), palette::CYAN);

  render_output(frame, layout.output, app);
  render_footer(frame, layout.footer, app);
  return pane_of(layout);
}

// `render` takes the state as const, so the pane size is handed over first and the state's scroll
// limits match this frame.
void draw_frame(CellBuffer& frame, TuiApp& app) {
  app.set_pane_size(pane_of(layout_of(frame.area())));
  render(frame, app);
}

}  // namespace talvoren::tui
