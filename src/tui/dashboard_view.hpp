// Drawing one frame of the dashboard from its state: a header with the logo
// and six status cards, the output pane, and a footer with the mode. Every
// frame is drawn from scratch into a cell buffer; nothing here writes to
// the terminal.
#pragma once

#include <string>
#include <string_view>

#include "tui/cell_buffer.hpp"
#include "tui/tui_app.hpp"

namespace talvoren::tui {

namespace palette {
inline constexpr Rgb SCREEN{10, 2, 20};
inline constexpr Rgb CARD_INSIDE{15, 6, 30};
inline constexpr Rgb CYAN{0, 255, 255};
inline constexpr Rgb GREEN{0, 255, 136};
inline constexpr Rgb AMBER{255, 200, 0};
inline constexpr Rgb MAGENTA{255, 0, 170};
inline constexpr Rgb RED{255, 60, 60};
inline constexpr Rgb SLATE{40, 80, 100};
inline constexpr Rgb PANE_BORDER{50, 20, 80};
inline constexpr Rgb MUTED{120, 100, 140};
inline constexpr Rgb VALUE{230, 230, 255};
inline constexpr Rgb FOOTER_TEXT{200, 180, 220};
}  // namespace palette

// Draws the whole dashboard into `frame` and returns the output pane's text
// area, which the state needs to bound its scrolling.
PaneSize render(CellBuffer& frame, const TuiApp& app);

// One pass of the dashboard loop's drawing: tells the state the size of its
// output pane in `frame`, then renders.
void draw_frame(CellBuffer& frame, TuiApp& app);

// One status card: rounded border and bold title in `colour`, the value in
// bold on the card's inside, cut at the right padding.
void render_card(CellBuffer& frame, Rect area, std::string_view title, std::string_view value,
                 Rgb colour);

// The usage gauge's colour for a percentage: green up to 50, amber up to 80,
// red above.
Rgb gauge_colour(double percent);

// The local time of day, "%H:%M:%S".
std::string local_clock_text();

}  // namespace talvoren::tui
