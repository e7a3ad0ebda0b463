/*
 * Implements WrappedLines by keeping each wrapped line as an offset and length into the caller's
 * text, and rewrapping only the bytes after the last newline already settled.
 */
#include "tui/wrapped_lines.hpp"

#include "tui/word_wrap.hpp"

namespace talvoren::tui {

void WrappedLines::reset() {
  lines_.clear();
  settled_bytes_ = 0;
  settled_lines_ = 0;
}

void WrappedLines::update(std::string_view text, std::uint16_t width) {
  // A new width moves every break, and a text shorter than the settled part cannot be the old text
  // extended, so both cases start over from byte 0.
  if (width != width_ || text.size() < settled_bytes_) {
    reset();
    width_ = width;
  }
  lines_.resize(settled_lines_);
  const std::string_view fresh = text.substr(settled_bytes_);
  const std::size_t last_newline = fresh.rfind('\n');
  const std::size_t settled_end = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  auto keep = [this, text](std::string_view line) {
    lines_.push_back(Span{static_cast<std::size_t>(line.data() - text.data()), line.size()});
    return true;
  };
  // Whole lines ending in a newline wrap the same whatever follows them.
  for_each_wrapped_line(fresh.substr(0, settled_end), width, keep);
  settled_bytes_ += settled_end;
  settled_lines_ = lines_.size();
  for_each_wrapped_line(fresh.substr(settled_end), width, keep);
}

}  // namespace talvoren::tui
