// The screen the dashboard draws on: each frame is drawn into a cell buffer
// of the terminal's current size, and only the cells that differ from the
// frame before are written; the first frame, and the first after a resize,
// are written whole, with the cursor hidden. Used by the one thread that
// runs the dashboard.
#pragma once

#include <unistd.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "tui/cell_buffer.hpp"
#include "tui/terminal_error.hpp"

namespace talvoren::tui {

class Terminal {
 public:
  // Fails when `out_fd` is not a terminal whose size can be read.
  static std::expected<Terminal, TerminalError> open(int out_fd = STDOUT_FILENO);

  // Draws one frame: `draw` fills a blank buffer of the terminal's size, and
  // what changed on screen is written in one piece (nothing when nothing did).
  std::expected<void, TerminalError> draw(const std::function<void(CellBuffer&)>& draw);

 private:
  explicit Terminal(int out_fd) : out_fd_(out_fd) {}

  int out_fd_;
  // What the screen shows, when known; a frame is drawn into `next_` and
  // the two then trade places.
  std::optional<CellBuffer> shown_;
  CellBuffer next_{0, 0};
  std::string bytes_;  // kept between frames to reuse its storage
};

}  // namespace talvoren::tui
