// The error of a terminal operation (mode change, read, write, size query):
// one display text, such as "Inappropriate ioctl for device (os error 25)".
#pragma once

#include <string>

namespace talvoren::tui {

struct TerminalError {
  std::string text;

  // From an errno value, in the program's "... (os error N)" form.
  static TerminalError from_errno(int errno_value);
};

}  // namespace talvoren::tui
