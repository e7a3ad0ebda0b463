// A bordered box with rounded corners and titles on its top border, the
// frame of the dashboard's cards, output pane and footer.
#pragma once

#include <initializer_list>
#include <string_view>

#include "tui/cell_buffer.hpp"

namespace talvoren::tui {

struct Title {
  std::string_view text;
  Style style;
};

// Draws the border of `area` (clipped to the buffer) in `border` and the
// titles from its left corner on, one border cell between two titles.
// Returns the area inside the border.
Rect draw_rounded_block(CellBuffer& buffer, Rect area, const Style& border,
                        std::initializer_list<Title> titles = {});

}  // namespace talvoren::tui
