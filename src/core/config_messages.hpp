// Failure messages shared by the configuration readers: how a found value is
// named and the fixed message forms. Internal to the readers.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace talvoren::core::messages {

inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // The doubled braces are literal braces in fmt's format syntax.
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

inline std::string string_value(std::string_view text) { return "string " + quoted(text); }
inline std::string integer_value(std::int64_t n) { return fmt::format("integer `{}`", n); }
inline std::string integer_value(std::string_view digits) {
  return fmt::format("integer `{}`", digits);
}
// fmt prints 3.0 as "3", so ".0" is added to keep it reading as a float. A value printed with an
// exponent, such as "1e+20", or a non-finite one, such as "inf", is left as printed.
inline std::string float_value(double x) {
  std::string text = fmt::format("{}", x);
  if (std::isfinite(x) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return fmt::format("floating point `{}`", text);
}
inline std::string boolean_value(bool b) { return fmt::format("boolean `{}`", b); }
// A found value's name with the value itself masked, one '*' per character:
// "integer `*****`", "string \"****\""; "sequence" and "map" quote nothing.
inline std::string masked_found(std::string_view found) {
  // The delimiter is the first backtick or double quote, and the value ends at the last occurrence
  // of that same character. Example: `string "ab"` becomes `string "**"`.
  const auto open = found.find_first_of("`\"");
  const auto close = open == std::string_view::npos ? open : found.rfind(found[open]);
  // Descriptions with no delimiter, or only one, such as "sequence" or "map", come back unchanged.
  if (open == std::string_view::npos || close == open) return std::string(found);
  // Counts characters of the shown, already escaped text, so a multi-byte character gives one '*'
  // and an escaped quote gives two.
  const std::size_t characters = support::char_count(found.substr(open + 1, close - open - 1));
  return std::string(found.substr(0, open + 1)) + std::string(characters, '*') +
         std::string(found.substr(close));
}
inline constexpr std::string_view kUnit = "unit value";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";

// Names of the expected kind, used after "expected" in invalid type messages.
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kAnyToml = "any valid TOML value";
inline constexpr std::string_view kFieldIdentifier = "field identifier";

inline std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
inline std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
// Used when a positional (array) record has fewer elements than its minimum.
inline std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
inline std::string missing_field(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}
inline std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

}  // namespace talvoren::core::messages
