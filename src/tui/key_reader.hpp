// Keys from a terminal in raw mode. A `KeyReader` reads bytes from one
// descriptor (standard input by default; tests hand it a pipe or a pty) and
// decodes them into whole input events: one UTF-8 character is one key;
// arrows and the other named keys come from their escape sequences; a lone
// Esc is told apart from the start of a sequence by a short wait; Ctrl plus a
// letter is the letter with `ctrl` set; mouse reports are recognised so that
// callers can drop them. Owned by the one thread that reads the terminal.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "tui/terminal_error.hpp"

namespace talvoren::tui {

enum class KeyCode {
  Char,  // `Key::text` holds the character
  Enter,
  Backspace,
  Esc,
  Tab,
  BackTab,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  Function,  // F1 to F12; which one is not kept
};

struct Key {
  KeyCode code = KeyCode::Char;
  // For `KeyCode::Char`: the character as UTF-8. Ctrl+letter gives the plain
  // lower-case letter with `ctrl` set (0x03 is "c" with ctrl).
  std::string text;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;

  bool is_char() const { return code == KeyCode::Char; }
  // Ctrl-C with no other modifier: what a line prompt treats as an interrupt.
  bool is_ctrl_c() const { return code == KeyCode::Char && text == "c" && ctrl && !alt && !shift; }
  bool operator==(const Key&) const = default;
};

// One decoded input. Only `Key` events carry a key; mouse reports and other
// sequences (focus changes, pastes, unknown ones) are read whole and dropped.
struct InputEvent {
  enum class Kind { Key, Mouse, Other };
  Kind kind = Kind::Other;
  Key key;

  bool is_key() const { return kind == Kind::Key; }
};

class KeyReader {
 public:
  // How long the bytes after an Esc may take to arrive before the Esc counts
  // as the key on its own.
  static constexpr std::chrono::milliseconds DEFAULT_ESCAPE_TIMEOUT{50};

  // `max_read` bounds each read from `fd`: a reader that must leave what
  // follows its last key to the next reader of the descriptor (a line prompt
  // followed by another question) reads one byte at a time.
  explicit KeyReader(int fd = STDIN_FILENO,
                     std::chrono::milliseconds escape_timeout = DEFAULT_ESCAPE_TIMEOUT,
                     std::size_t max_read = 4096);

  // True when input is ready, waiting at most `timeout` for it. End of input
  // counts as ready: the following `read` reports it.
  std::expected<bool, TerminalError> wait(std::chrono::milliseconds timeout);

  // Reads one whole event, waiting as long as it takes for its first byte.
  // End of input is an error ("terminal input closed").
  std::expected<InputEvent, TerminalError> read();

 private:
  // The next byte, waiting at most `timeout` (forever when absent); nullopt
  // when none came in time or input has ended.
  std::expected<std::optional<unsigned char>, TerminalError> next_byte(
      std::optional<std::chrono::milliseconds> timeout);
  void unread() { --pos_; }
  // Waits for the descriptor to become readable; -1 waits for ever.
  std::expected<bool, TerminalError> poll_input(int timeout_ms);
  std::expected<bool, TerminalError> fill(std::optional<std::chrono::milliseconds> timeout);

  std::expected<InputEvent, TerminalError> decode_plain(unsigned char byte, bool alt);
  std::expected<InputEvent, TerminalError> decode_escape();
  std::expected<InputEvent, TerminalError> decode_csi();
  std::expected<InputEvent, TerminalError> decode_ss3();

  int fd_;
  std::chrono::milliseconds escape_timeout_;
  std::size_t max_read_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace talvoren::tui
