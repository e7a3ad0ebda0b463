// A screen-sized grid of cells, each one character with its style (24-bit
// foreground and background, bold). A frame is drawn into a buffer and then
// written to the terminal, whole or as its differences from the frame
// before. Tests draw into one without any terminal and read it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::tui {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// An unset colour leaves the terminal's default.
struct Style {
  std::optional<Rgb> fg;
  std::optional<Rgb> bg;
  bool bold = false;

  // This style with the colours that `over` sets replaced, and bold added.
  Style patched(const Style& over) const {
    return Style{over.fg ? over.fg : fg, over.bg ? over.bg : bg, bold || over.bold};
  }
  bool operator==(const Style&) const = default;
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  bool empty() const { return width == 0 || height == 0; }
  std::uint16_t right() const { return static_cast<std::uint16_t>(x + width); }
  std::uint16_t bottom() const { return static_cast<std::uint16_t>(y + height); }
  // The part of this rectangle inside `other`.
  Rect intersect(const Rect& other) const;
  // Shrunk by `margin` on every side (empty when nothing is left).
  Rect inner(std::uint16_t margin) const;
  bool operator==(const Rect&) const = default;
};

struct Cell {
  // One character (with any zero-width marks after it). The cell that a wide
  // character covers on its right holds the empty text.
  std::string symbol = " ";
  Style style;
  bool operator==(const Cell&) const = default;
};

class CellBuffer {
 public:
  CellBuffer(std::uint16_t width, std::uint16_t height);

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }
  Rect area() const { return Rect{0, 0, width_, height_}; }

  // Cells outside the buffer must not be asked for.
  Cell& at(std::uint16_t x, std::uint16_t y) { return cells_[index(x, y)]; }
  const Cell& at(std::uint16_t x, std::uint16_t y) const { return cells_[index(x, y)]; }

  // Patches the style of every cell of `area` that lies in the buffer.
  void set_style(Rect area, const Style& style);

  // Writes `text` from (x, y) on one row, using at most `max_width` cells and
  // never past the buffer's right edge; each written cell's style is patched
  // with `style`. A wide character that would not fit whole is not written.
  // Control characters are skipped. Returns the column after the last cell written.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                           const Style& style, std::uint16_t max_width = UINT16_MAX);

  // The characters of one row, for tests and logs.
  std::string row_text(std::uint16_t y) const;

  // Makes every cell a blank in the terminal's default style.
  void clear();

  // Appends the whole buffer as terminal output: each row positioned
  // absolutely, a style sequence wherever the style changes, a reset at the end.
  void write_ansi(std::string& out) const;
  // Appends what turns a screen showing `shown` (a buffer of the same size)
  // into this buffer: a cursor move and the cells of each run that differs.
  // Appends nothing when the two are the same.
  void write_changes(const CellBuffer& shown, std::string& out) const;

 private:
  std::size_t index(std::uint16_t x, std::uint16_t y) const {
    return static_cast<std::size_t>(y) * width_ + x;
  }

  std::uint16_t width_;
  std::uint16_t height_;
  std::vector<Cell> cells_;
};

}  // namespace talvoren::tui
