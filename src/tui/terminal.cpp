/*
 * Draws frames by double buffering. Each draw re-reads the terminal size, fills a buffer of that
 * size, writes it either whole or as its differences from the frame last shown, and then swaps the
 * two buffers.
 */
#include "tui/terminal.hpp"

#include <utility>

#include "tui/terminal_screen.hpp"

namespace talvoren::tui {

std::expected<Terminal, TerminalError> Terminal::open(int out_fd) {
  auto size = terminal_size(out_fd);
  if (!size) return std::unexpected(size.error());
  return Terminal(out_fd);
}

std::expected<void, TerminalError> Terminal::draw(const std::function<void(CellBuffer&)>& draw) {
  auto size = terminal_size(out_fd_);
  if (!size) return std::unexpected(size.error());
  const bool resized =
      !shown_ || shown_->width() != size->width || shown_->height() != size->height;
  if (next_.width() != size->width || next_.height() != size->height)
    next_ = CellBuffer(size->width, size->height);
  else
    next_.clear();
  draw(next_);
  bytes_.clear();
  if (resized) {
    bytes_ += HIDE_CURSOR;
    next_.write_ansi(bytes_);
  } else {
    next_.write_changes(*shown_, bytes_);
  }
  // Before the first frame, `shown_` is empty, so a 0×0 buffer is made to swap with. `next_` then
  // holds it and is rebuilt at full size on the next draw.
  if (!shown_) shown_.emplace(0, 0);
  std::swap(*shown_, next_);
  auto written = write_all(out_fd_, bytes_);
  // After a failed write the screen holds an unknown part of the frame.
  if (!written) shown_.reset();
  return written;
}

}  // namespace talvoren::tui
