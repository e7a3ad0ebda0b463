/*
 * Measures UTF-8 text in terminal cells. `decode_char` turns the bytes at the front of a string
 * into one code point, and `char_width` gives that code point's width from ICU character
 * properties. `display_width` and `expand_tabs` walk a string with the two, counting printable
 * ASCII without decoding it.
 */
#include "tui/display_width.hpp"

#include <unicode/uchar.h>

namespace talvoren::tui {

// Checks run from cheapest to most general: printable ASCII, C0 and C1 controls, Hangul medial and
// final jamo, zero width space, ICU general category, then East Asian width. At the last step only
// wide and fullwidth give 2, and ambiguous counts as 1.
int char_width(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return 1;
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  const auto c = static_cast<UChar32>(cp);
  // Hangul vowels and trailing consonants join the preceding syllable.
  if (cp >= 0x1160 && cp <= 0x11FF) return 0;
  if (cp == 0x200B) return 0;  // zero width space
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return cp == 0x00AD ? 1 : 0;  // a soft hyphen shows
    default:
      break;
  }
  const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
}

// Overlong forms, values above U+10FFFF and surrogates fail through `min` and the last check.
// Every failure takes a single byte, so the caller steps on by one and examines the next byte
// afresh. Example: E0 80 80 decodes to 0, below 0x800, giving U+FFFD of length 1.
DecodedChar decode_char(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x80) return {byte, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2, cp = byte & 0x1F, min = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3, cp = byte & 0x0F, min = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4, cp = byte & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (text.size() < length) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, length};
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte >= 0x20 && byte < 0x7F) {
      ++width;
      text.remove_prefix(1);
      continue;
    }
    const auto [cp, length] = decode_char(text);
    width += static_cast<std::size_t>(char_width(cp));
    text.remove_prefix(length);
  }
  return width;
}

// Copies the text before the first tab unchanged and starts the column at that line's width; a
// newline resets the column to 0. Example: "ab\tc" starts at column 2, so 6 blanks put c at column
// 8.
std::string expand_tabs(std::string text) {
  const std::size_t first_tab = text.find('\t');
  if (first_tab == std::string::npos) return text;
  const std::size_t newline = text.rfind('\n', first_tab);
  const std::size_t line_begin = newline == std::string::npos ? 0 : newline + 1;
  std::size_t column =
      display_width(std::string_view(text).substr(line_begin, first_tab - line_begin));
  std::string expanded(text, 0, first_tab);
  expanded.reserve(text.size() + 16);
  std::string_view rest = std::string_view(text).substr(first_tab);
  while (!rest.empty()) {
    const char byte = rest[0];
    if (byte == '\t') {
      const std::size_t blanks = 8 - column % 8;
      expanded.append(blanks, ' ');
      column += blanks;
      rest.remove_prefix(1);
      continue;
    }
    const auto [cp, length] = decode_char(rest);
    column = byte == '\n' ? 0 : column + static_cast<std::size_t>(char_width(cp));
    expanded.append(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  return expanded;
}

}  // namespace talvoren::tui
