/*
 * Puts a terminal into raw mode and returns a move-only guard that holds the descriptor and its
 * earlier settings. `restore`, the destructor and move assignment all apply those settings, but
 * only once, because `restore` takes the descriptor and leaves -1.
 */
#include "tui/raw_mode.hpp"

#include <cerrno>
#include <utility>

namespace talvoren::tui {

std::expected<RawMode, TerminalError> RawMode::enable(int fd) {
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return std::unexpected(TerminalError::from_errno(errno));
  termios raw = saved;
  cfmakeraw(&raw);
  // With VMIN 1 and VTIME 0, each read blocks until at least one byte arrives and uses no
  // inter-byte timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return std::unexpected(TerminalError::from_errno(errno));
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), saved_(other.saved_) {}

RawMode& RawMode::operator=(RawMode&& other) noexcept {
  if (this != &other) {
    (void)restore();
    fd_ = std::exchange(other.fd_, -1);
    saved_ = other.saved_;
  }
  return *this;
}

RawMode::~RawMode() { (void)restore(); }

std::expected<void, TerminalError> RawMode::restore() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return {};
  if (tcsetattr(fd, TCSANOW, &saved_) != 0)
    return std::unexpected(TerminalError::from_errno(errno));
  return {};
}

}  // namespace talvoren::tui
