// The screen-level control sequences the dashboard needs (alternate screen,
// mouse capture, cursor visibility), a whole-buffer writer for a descriptor
// and the terminal's size.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <string_view>

#include "tui/terminal_error.hpp"

namespace talvoren::tui {

inline constexpr std::string_view ENTER_ALTERNATE_SCREEN = "\x1b[?1049h";
inline constexpr std::string_view LEAVE_ALTERNATE_SCREEN = "\x1b[?1049l";
// Button presses and drags, reported in the SGR and urxvt encodings so that
// wide screens give parsable coordinates.
inline constexpr std::string_view ENABLE_MOUSE_CAPTURE =
    "\x1b[?1000h\x1b[?1002h\x1b[?1015h\x1b[?1006h";
inline constexpr std::string_view DISABLE_MOUSE_CAPTURE =
    "\x1b[?1006l\x1b[?1015l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

// Writes every byte, retrying short writes and interruptions.
std::expected<void, TerminalError> write_all(int fd, std::string_view bytes);

struct TerminalSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
// The size of the terminal on `fd` in cells.
std::expected<TerminalSize, TerminalError> terminal_size(int fd = STDOUT_FILENO);

}  // namespace talvoren::tui
