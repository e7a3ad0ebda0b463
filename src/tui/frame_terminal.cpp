/*
 * Opens only a terminal whose size can be read. Each frame is drawn at the size read just then, so
 * a resize shows in the next frame, and each frame starts by hiding the cursor.
 */
#include "tui/frame_terminal.hpp"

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
  CellBuffer frame(size->width, size->height);
  draw(frame);
  bytes_.clear();
  bytes_ += HIDE_CURSOR;
  frame.write_ansi(bytes_);
  return write_all(out_fd_, bytes_);
}

}  // namespace talvoren::tui
