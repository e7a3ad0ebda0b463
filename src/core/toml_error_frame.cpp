/*
 * Builds the framed report of a TOML reading failure: `toml_error_frame` takes the offending line
 * from the document through `nth_line` and lays it out under a gutter one wider than the line
 * number, followed by a caret row and the message.
 */
#include "core/toml_error_frame.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace talvoren::core {
namespace {

// Returns the 1-based `line` without its break or a trailing '\r', or an empty view when the
// document has fewer lines.
std::string_view nth_line(std::string_view document, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t i = 1; i < line; ++i) {
    auto next = document.find('\n', start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  auto text = document.substr(start);
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string toml_error_frame(std::string_view document, std::size_t line, std::size_t column,
                             std::size_t span_chars, std::string_view message) {
  const std::string number = std::to_string(line);
  const std::string gutter(number.size() + 1, ' ');
  // The caret row pads with `column` spaces after the bar, so for column 3 the first caret sits
  // under the third character of the quoted line; a zero span still draws one caret.
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", line,
                     column, gutter, number, nth_line(document, line), gutter,
                     std::string(column, ' '),
                     std::string(std::max<std::size_t>(span_chars, 1), '^'), message);
}

}  // namespace talvoren::core
