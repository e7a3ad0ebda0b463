/*
 * Holds the screen grid and writes it out as terminal output. Cells sit row by row in one vector.
 * set_string decodes text character by character, storing a wide character as a cell plus an empty
 * cover cell to its right. write_ansi sends every row, while write_changes compares against the
 * buffer already shown and sends only the runs of differing cells. The last style written is
 * passed from run to run, so an unchanged style is not sent again.
 */
#include "tui/cell_buffer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tui/display_width.hpp"

namespace talvoren::tui {

// A missing overlap yields an empty rect. For example, {0,0,10,5} with {8,3,10,10} gives
// {8,3,2,2}.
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
  // {0,0,10,4}.inner(1) is {1,1,8,2}, while {0,0,2,5}.inner(1) has nothing left and is the empty
  // {1,1,0,0}.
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
  // A character needing a column past `limit` ends the whole write, even when narrower characters
  // follow it.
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
      // Marks attach only to a cell written by this same call; a mark at the start of `text` is
      // dropped.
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
    // U+FFFD is stored as its own UTF-8 bytes, not as the bytes it was decoded from.
    cell.symbol.assign(cp == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : bytes);
    cell.style = cell.style.patched(style);
    last_written = column;
    if (width == 2) {
      // column + 1 is in range because column + 2 never exceeds `limit`, which is at most width_.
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
  // Every style starts from a reset, so bold or a colour from the previous style cannot carry
  // over.
  out += "\x1b[0m";
  if (style.bold) out += "\x1b[1m";
  if (style.fg)
    fmt::format_to(std::back_inserter(out), "\x1b[38;2;{};{};{}m", style.fg->r, style.fg->g,
                   style.fg->b);
  if (style.bg)
    fmt::format_to(std::back_inserter(out), "\x1b[48;2;{};{};{}m", style.bg->r, style.bg->g,
                   style.bg->b);
}

// Writes cells [from, to) of row `y`, after moving the cursor to the first;
// `current` is the style the terminal draws in, null when unknown.
void append_cells(std::string& out, const CellBuffer& buffer, std::uint16_t y, std::uint16_t from,
                  std::uint16_t to, const Style*& current) {
  // Cursor positions are 1-based, hence the + 1.
  fmt::format_to(std::back_inserter(out), "\x1b[{};{}H", y + 1, from + 1);
  for (std::uint16_t x = from; x < to; ++x) {
    const Cell& cell = buffer.at(x, y);
    if (cell.symbol.empty()) continue;  // covered by the wide character before it
    // `current` points into the buffer's cells, so it stays valid only while the buffer is not
    // changed.
    if (current == nullptr || !(*current == cell.style)) {
      append_style(out, cell.style);
      current = &cell.style;
    }
    out += cell.symbol;
  }
}

// Unchanged cells between two changed ones that are cheaper to write again
// than to move the cursor over.
constexpr std::uint16_t kRewriteGap = 4;

}  // namespace

void CellBuffer::clear() {
  for (Cell& cell : cells_) {
    cell.symbol.assign(1, ' ');
    cell.style = Style{};
  }
}

void CellBuffer::write_ansi(std::string& out) const {
  // Reserves about two bytes per cell and sixteen per row for cursor moves and styles.
  out.reserve(out.size() + cells_.size() * 2 + static_cast<std::size_t>(height_) * 16);
  for (std::uint16_t y = 0; y < height_; ++y) {
    // `current` is reset for each row, so every row begins with a full style sequence.
    const Style* current = nullptr;
    append_cells(out, *this, y, 0, width_, current);
  }
  out += "\x1b[0m";
}

void CellBuffer::write_changes(const CellBuffer& shown, std::string& out) const {
  const Style* current = nullptr;
  for (std::uint16_t y = 0; y < height_; ++y) {
    // The right half of a wide character shows in the character's style,
    // whatever its own cell says.
    const auto differs = [&](std::uint16_t x) {
      const Cell& now = at(x, y);
      const Cell& before = shown.at(x, y);
      return now.symbol.empty() ? !before.symbol.empty() : !(now == before);
    };
    std::uint16_t x = 0;
    while (x < width_) {
      if (!differs(x)) {
        ++x;
        continue;
      }
      std::uint16_t last = x;
      // Unchanged cells join the run while the next differing cell is at most kRewriteGap away.
      // Differences at columns 2 and 6 give one run, 2..6; differences at 2 and 7 give two runs.
      for (std::uint16_t next = x + 1; next < width_ && next - last <= kRewriteGap; ++next)
        if (differs(next)) last = next;
      const auto to = static_cast<std::uint16_t>(last + 1);
      append_cells(out, *this, y, x, to, current);
      x = to;
    }
  }
  // The closing reset is added only when something was written, so equal buffers append nothing.
  if (current != nullptr) out += "\x1b[0m";
}

}  // namespace talvoren::tui
