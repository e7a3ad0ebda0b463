// The five-line frame in which a TOML reading failure is shown: the place,
// the offending line and carets under the offending span, then the message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvoren::core {

// `line` and `column` are 1-based, the column counted in characters;
// `span_chars` is the length of the offending span on that line (at least one
// caret is drawn).
std::string toml_error_frame(std::string_view document, std::size_t line, std::size_t column,
                             std::size_t span_chars, std::string_view message);

}  // namespace talvoren::core
