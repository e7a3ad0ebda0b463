#include "support/terminal_text.hpp"

#include "support/text.hpp"

namespace talvoren::support {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr unsigned char kStC1 = 0x9C;

// The C1 control at `at` in its UTF-8 form (0xC2, then 0x80 to 0x9F), as
// its code point; 0 when there is none.
unsigned c1_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || static_cast<unsigned char>(text[at]) != 0xC2) return 0;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  return next >= 0x80 && next <= 0x9F ? next : 0;
}

// Where the CSI whose parameters start at `at` ends. A byte that belongs to
// no CSI ends it early, and is read again as text.
std::size_t skip_csi(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x40 && byte <= 0x7E) return at + 1;
    if (byte < 0x20 || byte > 0x3F) return at;
    ++at;
  }
  return at;
}

// ESC followed by one of these opens a string (OSC, DCS, SOS, PM, APC) that
// runs to BEL or ST.
bool opens_string(char kind) {
  return kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_';
}

// Where the string whose body starts at `at` ends: after BEL or ST (ESC "\"
// or U+009C), when one comes before the next line feed or ESC; 0 otherwise.
// A reply that merely mentions an escape must not lose the rest of its
// line, let alone the rest of the text, so an unfinished string is no
// string. The search stops where the next one could start, so no byte is
// searched twice.
std::size_t string_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == kBel) return at + 1;
    if (byte == '\n') return 0;
    if (byte == kEsc) return at + 1 < text.size() && text[at + 1] == '\\' ? at + 2 : 0;
    if (c1_at(text, at) == kStC1) return at + 2;
    ++at;
  }
  return 0;
}

// Where what starts with the ESC at `at` ends: a CSI, a finished string,
// or else the ESC alone.
std::size_t skip_escape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return at + 1;
  const char kind = text[at + 1];
  if (kind == '[') return skip_csi(text, at + 2);
  if (opens_string(kind)) {
    if (const std::size_t end = string_end(text, at + 2); end != 0) return end;
  }
  return at + 1;
}

std::string strip_valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t plain_from = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    std::size_t next = 0;
    if (byte == kEsc) {
      next = skip_escape(text, at);
    } else if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      next = at + 1;
    } else if (c1_at(text, at) != 0) {
      // Mojibake of everyday punctuation and letters ("â€\u009d" for a
      // closing quote) holds C1 characters: each goes alone, and none opens
      // a sequence that would swallow the words after it.
      next = at + 2;
    } else {
      ++at;
      continue;
    }
    out.append(text.substr(plain_from, at - plain_from));
    at = next;
    plain_from = next;
  }
  out.append(text.substr(plain_from));
  return out;
}

}  // namespace

std::string strip_terminal_controls(std::string_view text) {
  if (is_valid_utf8(text)) return strip_valid(text);
  return strip_valid(lossy_utf8(text));
}

}  // namespace talvoren::support
