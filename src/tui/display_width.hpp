// How many terminal cells text takes: East Asian wide and fullwidth
// characters take two, combining marks and other zero-width characters none,
// everything else one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvoren::tui {

// Cells taken by one code point (0, 1 or 2). Control characters take none.
int char_width(char32_t code_point);

// Cells taken by UTF-8 `text`; an invalid byte counts as one replacement character.
std::size_t display_width(std::string_view text);

// `text` with each tab replaced by blanks up to the next multiple of 8
// columns, counted from the start of its line.
std::string expand_tabs(std::string text);

// Decodes the UTF-8 character at the start of `text` (which must not be
// empty): its code point (U+FFFD for an invalid byte) and its length in bytes.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};
DecodedChar decode_char(std::string_view text);

}  // namespace talvoren::tui
