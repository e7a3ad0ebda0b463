/*
 * Draws a rounded border and titles into a cell buffer. The edges are drawn first, then the
 * corners over their ends, then the titles on the top edge, each clipped so that the right corner
 * stays.
 */
#include "tui/block.hpp"

#include "tui/display_width.hpp"

namespace talvoren::tui {

Rect draw_rounded_block(CellBuffer& buffer, Rect area, const Style& border,
                        std::initializer_list<Title> titles) {
  area = area.intersect(buffer.area());
  if (area.empty()) return area;
  const auto last_x = static_cast<std::uint16_t>(area.right() - 1);
  const auto last_y = static_cast<std::uint16_t>(area.bottom() - 1);
  for (std::uint16_t x = area.x; x <= last_x; ++x) {
    buffer.set_string(x, area.y, "─", border, 1);
    buffer.set_string(x, last_y, "─", border, 1);
  }
  for (std::uint16_t y = area.y; y <= last_y; ++y) {
    buffer.set_string(area.x, y, "│", border, 1);
    buffer.set_string(last_x, y, "│", border, 1);
  }
  buffer.set_string(area.x, area.y, "╭", border, 1);
  buffer.set_string(last_x, area.y, "╮", border, 1);
  buffer.set_string(area.x, last_y, "╰", border, 1);
  buffer.set_string(last_x, last_y, "╯", border, 1);

  // Titles stay between the two top corners.
  if (area.width > 2) {
    std::uint16_t x = area.x + 1;
    const std::uint16_t end = last_x;
    for (const Title& title : titles) {
      // Each title is cut to the cells left before the right corner, and the ++x after it leaves
      // one border cell as a gap.
      if (x >= end) break;
      x = buffer.set_string(x, area.y, title.text, border.patched(title.style),
                            static_cast<std::uint16_t>(end - x));
      ++x;
    }
  }
  // A box two cells wide or high has no inside and yields an empty rect.
  return area.inner(1);
}

}  // namespace talvoren::tui
