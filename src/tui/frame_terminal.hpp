// The screen the dashboard draws on: each frame is drawn into a fresh cell
// buffer of the terminal's current size and written out whole, with the
// cursor kept hidden. Used by the one thread that runs the dashboard.
#pragma once

#include <unistd.h>

#include <expected>
#include <functional>
#include <string>

#include "tui/cell_buffer.hpp"
#include "tui/terminal_error.hpp"

namespace talvoren::tui {

class Terminal {
 public:
  // Fails when `out_fd` is not a terminal whose size can be read.
  static std::expected<Terminal, TerminalError> open(int out_fd = STDOUT_FILENO);

  // Draws one frame: `draw` fills a blank buffer of the terminal's size, which
  // is then written in one piece.
  std::expected<void, TerminalError> draw(const std::function<void(CellBuffer&)>& draw);

 private:
  explicit Terminal(int out_fd) : out_fd_(out_fd) {}

  int out_fd_;
  std::string bytes_;  // kept between frames to reuse its storage
};

}  // namespace talvoren::tui
