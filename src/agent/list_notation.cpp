#include "agent/list_notation.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace talvoren::agent {
namespace {

// Shown as an escape: controls, formats, surrogates, private use, unassigned,
// line and paragraph separators and every space but U+0020 (they look like
// nothing or like something else), and combining marks, which would attach
// to the quote or the character before them.
bool needs_escape(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      return false;
  }
}

// The backslash form of a character that has one, else the empty text.
std::string_view short_escape(UChar32 c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '\0':
      return "\\0";
    default:
      return {};
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // One character at a time through a window of at most four bytes, so a
    // text of any length decodes with ICU's 32-bit offsets.
    const auto* window = reinterpret_cast<const std::uint8_t*>(text.data() + at);
    const auto window_size = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - at));
    std::int32_t used = 0;
    UChar32 c = 0;
    U8_NEXT(window, used, window_size, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";  // a byte that is not UTF-8 reads as U+FFFD
    } else if (const auto escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (needs_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(at, static_cast<std::size_t>(used)));
    }
    at += static_cast<std::size_t>(used);
  }
  out += '"';
}

}  // namespace

std::string list_notation(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, texts[i]);
  }
  out += ']';
  return out;
}

}  // namespace talvoren::agent
