/*
 * Writes whole buffers to a descriptor and reads the window size in cells through ioctl.
 */
#include "tui/terminal_screen.hpp"

#include <sys/ioctl.h>

#include <cerrno>

namespace talvoren::tui {

std::expected<void, TerminalError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // An interrupted write is retried with the same remaining bytes, and a short write only
      // advances past the bytes taken.
      if (errno == EINTR) continue;
      return std::unexpected(TerminalError::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<TerminalSize, TerminalError> terminal_size(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return std::unexpected(TerminalError::from_errno(errno));
  // Columns become the width and rows the height.
  return TerminalSize{size.ws_col, size.ws_row};
}

}  // namespace talvoren::tui
