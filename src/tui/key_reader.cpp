/*
 * Turns raw terminal bytes into input events. Bytes read from the descriptor collect in `buffer_`
 * and are consumed from `pos_`. `read` blocks for the first byte, then the decode methods pull the
 * rest of the event through `next_byte`, waiting at most the escape timeout for each byte. When a
 * byte does not belong to the current event, `unread` steps `pos_` back so that byte begins the
 * next event. End of input sets `ended_`, which stops later polls.
 */
#include "tui/key_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "support/text.hpp"

namespace talvoren::tui {
namespace {

// A control sequence longer than this is not one any terminal sends for a
// key: it is consumed and dropped rather than buffered without end.
constexpr std::size_t kMaxSequence = 32;
// ... and one that goes on past this is given up on, so that a stream that
// never ends a sequence cannot hold the reader.
constexpr std::size_t kMaxDroppedSequence = 1024;
// Text of the Char key reported for a character that cannot be decoded.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

InputEvent key_event(KeyCode code, std::string text = {}, bool ctrl = false, bool alt = false,
                     bool shift = false) {
  return InputEvent{InputEvent::Kind::Key, Key{code, std::move(text), ctrl, alt, shift}};
}
InputEvent mouse_event() { return InputEvent{InputEvent::Kind::Mouse, {}}; }
InputEvent other_event() { return InputEvent{InputEvent::Kind::Other, {}}; }

// The numbers of a parameter string such as "1;5" (missing ones are 0).
std::vector<unsigned> parse_params(std::string_view params) {
  // The vector starts with one element and only grows, so `numbers[0]` is there for every input. A
  // number stops taking digits once it reaches 100000, which keeps it below 1000000; other bytes
  // such as '?' are skipped. Example: "1;5" gives {1, 5} and "" gives {0}.
  std::vector<unsigned> numbers{0};
  for (char c : params) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9' && numbers.back() < 100000) {
      numbers.back() = numbers.back() * 10 + static_cast<unsigned>(c - '0');
    }
  }
  return numbers;
}

// Applies the xterm modifier parameter (1 + shift|alt<<1|ctrl<<2).
InputEvent with_modifiers(KeyCode code, const std::vector<unsigned>& params) {
  // Example: ESC [ 1 ; 5 A carries 5, so bits 4 make it Up with ctrl; a parameter of 3 gives alt
  // and 2 gives shift. A missing or zero parameter means no modifier.
  const unsigned bits = params.size() > 1 && params[1] > 0 ? params[1] - 1 : 0;
  return key_event(code, {}, (bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0);
}

// Length of a UTF-8 sequence from its lead byte, or 0 for a byte that cannot start one; these are
// the ranges `decode_char` uses.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

// The clamp keeps each read within the 4096-byte chunk `fill` reads into, and at least one byte.
KeyReader::KeyReader(int fd, std::chrono::milliseconds escape_timeout, std::size_t max_read)
    : fd_(fd),
      escape_timeout_(escape_timeout),
      max_read_(std::clamp<std::size_t>(max_read, 1, 4096)) {}

std::expected<bool, TerminalError> KeyReader::wait(std::chrono::milliseconds timeout) {
  // Buffered bytes or a seen end let the next `read` return at once, so no poll is needed. The
  // timeout is clamped into an int count of milliseconds, and a negative one polls without
  // waiting.
  if (pos_ < buffer_.size() || ended_) return true;
  return poll_input(static_cast<int>(std::clamp<long long>(timeout.count(), 0, 1 << 30)));
}

std::expected<bool, TerminalError> KeyReader::poll_input(int timeout_ms) {
  // poll() skips a negative descriptor and would wait for nothing.
  if (fd_ < 0) return std::unexpected(TerminalError::from_errno(EBADF));
  pollfd ready{fd_, POLLIN, 0};
  const int count = ::poll(&ready, 1, timeout_ms);
  if (count < 0) {
    // A wait cut short by a signal reports nothing ready; callers wait or read again.
    if (errno == EINTR) return false;
    return std::unexpected(TerminalError::from_errno(errno));
  }
  if (count > 0 && (ready.revents & POLLNVAL) != 0)
    return std::unexpected(TerminalError::from_errno(EBADF));
  return count > 0;
}

// Waits for input, then makes one read call. The buffer is emptied only after all of it was taken,
// so undecoded bytes are kept, and a successful fill leaves a new byte for `next_byte`, which lets
// `unread` step back once. False means nothing came: the time ran out, the read would block, or
// input ended.
std::expected<bool, TerminalError> KeyReader::fill(
    std::optional<std::chrono::milliseconds> timeout) {
  if (ended_) return false;
  auto ready = poll_input(
      timeout ? static_cast<int>(std::clamp<long long>(timeout->count(), 0, 1 << 30)) : -1);
  if (!ready || !*ready) return ready;
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  std::array<char, 4096> chunk;
  for (;;) {
    const ssize_t count = ::read(fd_, chunk.data(), max_read_);
    if (count > 0) {
      buffer_.append(chunk.data(), static_cast<std::size_t>(count));
      return true;
    }
    if (count == 0) {
      ended_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    return std::unexpected(TerminalError::from_errno(errno));
  }
}

std::expected<std::optional<unsigned char>, TerminalError> KeyReader::next_byte(
    std::optional<std::chrono::milliseconds> timeout) {
  if (pos_ == buffer_.size()) {
    auto filled = fill(timeout);
    if (!filled) return std::unexpected(filled.error());
    if (!*filled) return std::nullopt;
  }
  return static_cast<unsigned char>(buffer_[pos_++]);
}

std::expected<InputEvent, TerminalError> KeyReader::read() {
  std::optional<unsigned char> first;
  // Waits without limit for a first byte. A signal or a read that would block yields no byte, so
  // the wait is repeated until input has ended.
  while (!first) {
    auto byte = next_byte(std::nullopt);
    if (!byte) return std::unexpected(byte.error());
    if (!*byte && ended_) return std::unexpected(TerminalError{"terminal input closed"});
    first = *byte;
  }
  if (*first == 0x1B) return decode_escape();
  return decode_plain(*first, false);
}

// Enter, Backspace and Tab are matched before the Ctrl range because 0x0D, 0x0A, 0x08 and 0x09
// would otherwise read as Ctrl+M, J, H and I. Bytes 0x01 to 0x1A map to a to z with ctrl (0x03 is
// c). 0x00 maps to Ctrl+space, and 0x1C to 0x1F map to 4 to 7 with ctrl.
std::expected<InputEvent, TerminalError> KeyReader::decode_plain(unsigned char byte, bool alt) {
  switch (byte) {
    case '\r':
    case '\n':
      return key_event(KeyCode::Enter, {}, false, alt);
    case 0x7F:
    case 0x08:
      return key_event(KeyCode::Backspace, {}, false, alt);
    case '\t':
      return key_event(KeyCode::Tab, {}, false, alt);
    case 0x00:
      return key_event(KeyCode::Char, " ", true, alt);
    default:
      break;
  }
  if (byte <= 0x1A) return key_event(KeyCode::Char, std::string(1, 'a' + byte - 1), true, alt);
  if (byte >= 0x1C && byte <= 0x1F)
    return key_event(KeyCode::Char, std::string(1, '4' + byte - 0x1C), true, alt);
  if (byte < 0x80)
    return key_event(KeyCode::Char, std::string(1, static_cast<char>(byte)), false, alt);

  // Each continuation byte may take up to the escape timeout, and a byte that is not one is left
  // for the next event. A sequence still short, or invalid such as an overlong or surrogate form,
  // becomes the replacement character.
  const std::size_t length = utf8_length(byte);
  if (length == 0) return key_event(KeyCode::Char, std::string(kReplacement), false, alt);
  std::string text(1, static_cast<char>(byte));
  while (text.size() < length) {
    auto next = next_byte(escape_timeout_);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    if ((**next & 0xC0) != 0x80) {
      unread();
      break;
    }
    text.push_back(static_cast<char>(**next));
  }
  if (text.size() < length || !support::is_valid_utf8(text)) text = kReplacement;
  return key_event(KeyCode::Char, std::move(text), false, alt);
}

// No byte within the escape timeout means Esc was pressed alone. Any other byte after Esc is that
// key with alt, including a whole UTF-8 character.
std::expected<InputEvent, TerminalError> KeyReader::decode_escape() {
  auto next = next_byte(escape_timeout_);
  if (!next) return std::unexpected(next.error());
  if (!*next) return key_event(KeyCode::Esc);
  switch (**next) {
    case '[':
      return decode_csi();
    case 'O':
      return decode_ss3();
    case 0x1B:
      // Esc pressed twice: this one is a key, the next may start a sequence.
      unread();
      return key_event(KeyCode::Esc);
    default:
      return decode_plain(**next, true);
  }
}

// ESC O with nothing after it in time is taken as Alt+O. An unknown final byte is consumed and
// reported as Other.
std::expected<InputEvent, TerminalError> KeyReader::decode_ss3() {
  auto next = next_byte(escape_timeout_);
  if (!next) return std::unexpected(next.error());
  if (!*next) return key_event(KeyCode::Char, "O", false, true);
  switch (**next) {
    case 'A':
      return key_event(KeyCode::Up);
    case 'B':
      return key_event(KeyCode::Down);
    case 'C':
      return key_event(KeyCode::Right);
    case 'D':
      return key_event(KeyCode::Left);
    case 'H':
      return key_event(KeyCode::Home);
    case 'F':
      return key_event(KeyCode::End);
    case 'M':
      return key_event(KeyCode::Enter);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return key_event(KeyCode::Function);
    default:
      return other_event();
  }
}

// Reads parameter and intermediate bytes (0x20 to 0x3F) until a final byte in 0x40 to 0x7E. Only
// the first 32 are kept. A sequence past 1024 bytes is abandoned as Other, and the bytes after
// that point are decoded as ordinary keys.
std::expected<InputEvent, TerminalError> KeyReader::decode_csi() {
  std::string params;
  unsigned char final_byte = 0;
  for (std::size_t taken = 0;; ++taken) {
    auto next = next_byte(escape_timeout_);
    if (!next) return std::unexpected(next.error());
    if (!*next) return other_event();  // cut short: drop what came
    const unsigned char byte = **next;
    if (byte >= 0x40 && byte <= 0x7E) {
      final_byte = byte;
      break;
    }
    if (byte < 0x20 || byte > 0x7E) {
      // Not part of a sequence: a key typed after a broken one.
      unread();
      return other_event();
    }
    if (taken >= kMaxDroppedSequence) return other_event();
    if (taken >= kMaxSequence) continue;  // keep reading to the end, keep nothing
    params.push_back(static_cast<char>(byte));
  }

  // The old mouse report: "ESC [ M" and three raw bytes.
  if (final_byte == 'M' && params.empty()) {
    // These three bytes are taken whatever their values, even ones that would start a key, and are
    // dropped with the report.
    for (int i = 0; i < 3; ++i) {
      auto next = next_byte(escape_timeout_);
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
    }
    return mouse_event();
  }
  if (!params.empty() && params[0] == '<') return mouse_event();  // SGR mouse report
  if (final_byte == 'M') return mouse_event();                    // urxvt mouse report

  // Example: ESC [ 3 ; 5 ~ gives {3, 5}, which the '~' branch below turns into Delete with ctrl.
  const auto numbers = parse_params(params);
  switch (final_byte) {
    case 'A':
      return with_modifiers(KeyCode::Up, numbers);
    case 'B':
      return with_modifiers(KeyCode::Down, numbers);
    case 'C':
      return with_modifiers(KeyCode::Right, numbers);
    case 'D':
      return with_modifiers(KeyCode::Left, numbers);
    case 'H':
      return with_modifiers(KeyCode::Home, numbers);
    case 'F':
      return with_modifiers(KeyCode::End, numbers);
    // Shift+Tab arrives as ESC [ Z, so shift is set whatever the parameters say.
    case 'Z':
      return key_event(KeyCode::BackTab, {}, false, false, true);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return with_modifiers(KeyCode::Function, numbers);
    case '~':
      break;
    default:
      return other_event();  // focus changes and anything unknown
  }
  // For '~' the key is the first number. ESC [ 15 ~ gives 15, which falls in the function key
  // range checked below.
  switch (numbers[0]) {
    case 1:
    case 7:
      return with_modifiers(KeyCode::Home, numbers);
    case 2:
      return with_modifiers(KeyCode::Insert, numbers);
    case 3:
      return with_modifiers(KeyCode::Delete, numbers);
    case 4:
    case 8:
      return with_modifiers(KeyCode::End, numbers);
    case 5:
      return with_modifiers(KeyCode::PageUp, numbers);
    case 6:
      return with_modifiers(KeyCode::PageDown, numbers);
    default:
      break;
  }
  if (numbers[0] >= 11 && numbers[0] <= 24) return with_modifiers(KeyCode::Function, numbers);
  return other_event();  // bracketed paste markers and the like
}

}  // namespace talvoren::tui
