#include "tui/cell_buffer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tui/display_width.hpp"

namespace talvoren::tui {

Rect Rect::intersect(const Rect& other) const {
  const int left = std::max(x, other.x);
  const int top = std::max(y, other.y);
  const int right_edge = std::min<int>(right(), other.right());
  const int bottom_edge = std::min<int>(bottom(), other.bottom());
  if (right_edge <= left || bottom_edge <= top)
    return Rect{static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top), 0, 0};
  return Rect{static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(top),
              static_cast<std::uint16_t>(right_edge - left),
              static_cast<std::uint16_t>(bottom_edge - top)};
}

Rect Rect::inner(std::uint16_t margin) const {
  if (width <= 2 * margin || height <= 2 * margin)
    return Rect{static_cast<std::uint16_t>(x + std::min<int>(margin, width)),
                static_cast<std::uint16_t>(y + std::min<int>(margin, height)), 0, 0};
  return Rect{static_cast<std::uint16_t>(x + margin), static_cast<std::uint16_t>(y + margin),
              static_cast<std::uint16_t>(width - 2 * margin),
              static_cast<std::uint16_t>(height - 2 * margin)};
}

CellBuffer::CellBuffer(std::uint16_t width, std::uint16_t height)
    : width_(width), height_(height), cells_(static_cast<std::size_t>(width) * height) {}

void CellBuffer::set_style(Rect area, const Style& style) {
  const Rect clipped = area.intersect(this->area());
  for (std::uint16_t y = clipped.y; y < clipped.bottom(); ++y)
    for (std::uint16_t x = clipped.x; x < clipped.right(); ++x) {
      Cell& cell = at(x, y);
      cell.style = cell.style.patched(style);
    }
}

std::uint16_t CellBuffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                     const Style& style, std::uint16_t max_width) {
  if (y >= height_ || x >= width_) return x;
  const int limit = std::min<int>(width_, x + static_cast<int>(max_width));
  int column = x;
  int last_written = -1;
  while (!text.empty()) {
    const auto [cp, length] = decode_char(text);
    const std::string_view bytes = text.substr(0, length);
    text.remove_prefix(length);
    const int width = char_width(cp);
    if (width == 0) {
      // A combining mark belongs with the character before it; a control
      // character has no place on the grid.
      const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
      if (!control && last_written >= 0)
        at(static_cast<std::uint16_t>(last_written), y).symbol += bytes;
      continue;
    }
    if (column + width > limit) break;
    // Overwriting half of a wide character blanks its other half, so that
    // every row keeps exactly `width_` columns on screen.
    if (column > 0 && at(static_cast<std::uint16_t>(column), y).symbol.empty())
      at(static_cast<std::uint16_t>(column - 1), y).symbol = " ";
    const int after = column + width;
    if (after < width_ && at(static_cast<std::uint16_t>(after), y).symbol.empty())
      at(static_cast<std::uint16_t>(after), y).symbol = " ";
    Cell& cell = at(static_cast<std::uint16_t>(column), y);
    cell.symbol.assign(cp == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : bytes);
    cell.style = cell.style.patched(style);
    last_written = column;
    if (width == 2) {
      Cell& cover = at(static_cast<std::uint16_t>(column + 1), y);
      cover.symbol.clear();
      cover.style = cover.style.patched(style);
    }
    column += width;
  }
  return static_cast<std::uint16_t>(column);
}

std::string CellBuffer::row_text(std::uint16_t y) const {
  std::string text;
  for (std::uint16_t x = 0; x < width_; ++x) text += at(x, y).symbol;
  return text;
}

namespace {

void append_style(std::string& out, const Style& style) {
  out += "\x1b[0m";
  if (style.bold) out += "\x1b[1m";
  if (style.fg)
    fmt::format_to(std::back_inserter(out), "\x1b[38;2;{};{};{}m", style.fg->r, style.fg->g,
                   style.fg->b);
  if (style.bg)
    fmt::format_to(std::back_inserter(out), "\x1b[48;2;{};{};{}m", style.bg->r, style.bg->g,
                   style.bg->b);
}

}  // namespace

void CellBuffer::write_ansi(std::string& out) const {
  out.reserve(out.size() + cells_.size() * 2 + static_cast<std::size_t>(height_) * 16);
  for (std::uint16_t y = 0; y < height_; ++y) {
    fmt::format_to(std::back_inserter(out), "\x1b[{};1H", y + 1);
    const Style* current = nullptr;
    for (std::uint16_t x = 0; x < width_; ++x) {
      const Cell& cell = at(x, y);
      if (cell.symbol.empty()) continue;  // covered by the wide character before it
      if (current == nullptr || !(*current == cell.style)) {
        append_style(out, cell.style);
        current = &cell.style;
      }
      out += cell.symbol;
    }
  }
  out += "\x1b[0m";
}

}  // namespace talvoren::tui
