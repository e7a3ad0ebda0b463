// The wrapped lines of a text that grows at its end, kept between frames:
// each update wraps only what was appended since the last one (from the
// start of its last unfinished line), so drawing a pane over a megabyte of
// output costs what the pane shows, not what the output holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace talvoren::tui {

class WrappedLines {
 public:
  // Brings the lines up to date with `text` wrapped at `width`. `text` must
  // be the previous text with more appended, unless `reset` was called.
  void update(std::string_view text, std::uint16_t width);
  // Forgets everything: the next update wraps the whole text.
  void reset();

  std::size_t size() const { return lines_.size(); }
  // Line `index` of the last update, as a view into `text` (the same text).
  std::string_view line(std::string_view text, std::size_t index) const {
    return text.substr(lines_[index].start, lines_[index].length);
  }

 private:
  struct Span {
    std::size_t start;
    std::size_t length;
  };
  std::vector<Span> lines_;
  std::uint16_t width_ = 0;
  // The text up to here (just after a newline) is wrapped for good; the
  // lines from `settled_lines_` on belong to the unfinished last line.
  std::size_t settled_bytes_ = 0;
  std::size_t settled_lines_ = 0;
};

}  // namespace talvoren::tui
