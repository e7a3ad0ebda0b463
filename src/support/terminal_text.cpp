#include "support/terminal_text.hpp"

#include "support/text.hpp"

namespace talvoren::support {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;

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

// Where the OSC whose body starts at `at` ends: after BEL or ST. Any other
// ESC ends it too, as a terminal ends it, and starts a sequence of its own.
std::size_t skip_osc(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == kBel) return at + 1;
    if (byte == kEsc) {
      return at + 1 < text.size() && text[at + 1] == '\\' ? at + 2 : at;
    }
    if (c1_at(text, at) == 0x9C) return at + 2;
    ++at;
  }
  return at;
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
      const char kind = at + 1 < text.size() ? text[at + 1] : '\0';
      if (kind == '[') {
        next = skip_csi(text, at + 2);
      } else if (kind == ']') {
        next = skip_osc(text, at + 2);
      } else {
        next = at + 1;
      }
    } else if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
      next = at + 1;
    } else if (const unsigned c1 = c1_at(text, at); c1 != 0) {
      if (c1 == 0x9B) {
        next = skip_csi(text, at + 2);
      } else if (c1 == 0x9D) {
        next = skip_osc(text, at + 2);
      } else {
        next = at + 2;
      }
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
