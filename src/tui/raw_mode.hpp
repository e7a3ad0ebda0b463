// Raw mode on a terminal descriptor (standard input by default): no line
// buffering, no echo, no output post-processing, no signal keys. The guard
// puts the saved settings back when restored or destroyed. Owned by the one
// thread that drives the terminal.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <expected>

#include "tui/terminal_error.hpp"

namespace talvoren::tui {

class RawMode {
 public:
  // Fails with the system's error when `fd` is not a terminal.
  static std::expected<RawMode, TerminalError> enable(int fd = STDIN_FILENO);

  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&& other) noexcept;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  // Restores the saved settings if `restore` was not called; errors are ignored.
  ~RawMode();

  // Puts the saved settings back. Once done (or failed), later calls do nothing.
  std::expected<void, TerminalError> restore();

  // The descriptor and the settings it had before raw mode.
  int fd() const { return fd_; }
  const termios& saved() const { return saved_; }

 private:
  RawMode(int fd, const termios& saved) : fd_(fd), saved_(saved) {}

  int fd_ = -1;
  termios saved_{};
};

}  // namespace talvoren::tui
