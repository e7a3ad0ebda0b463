/*
 * Writes a text as a quoted JSON string. `append_json_string` checks the bytes as UTF-8 once and
 * escapes either the text itself or its `lossy_utf8` replacement, so the escaper only ever sees
 * valid UTF-8. `json_string` does the same into a fresh string.
 */
#include "support/json_string.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace talvoren::support {
namespace {

void append_escaped(std::string& out, std::string_view valid) {
  for (const char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  if (is_valid_utf8(text))
    append_escaped(out, text);
  else
    append_escaped(out, lossy_utf8(text));
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

}  // namespace talvoren::support
