/*
 * Builds a terminal error whose text is the OS description of an errno value.
 */
#include "tui/terminal_error.hpp"

#include "support/os_error.hpp"

namespace talvoren::tui {

TerminalError TerminalError::from_errno(int errno_value) {
  return TerminalError{support::os_error_text(errno_value)};
}

}  // namespace talvoren::tui
