// Reading JSON that a peer sent, with a bound on its nesting. The parser
// itself keeps its own stack, but copying, comparing and writing a value
// recurse once per level: a value nested without bound would overflow the
// stack wherever it went next. Safe from any thread.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace talvoren::support {

// Far deeper than any reply or tool argument a model writes, and shallow
// enough that every recursive walk of the value stays small. Both JSON readers
// hold to it.
inline constexpr int kMaxJsonNesting = 128;

// `text` as one JSON value, or what is wrong with it: the parser's own text,
// or "recursion limit exceeded" when arrays and objects nest more than
// `max_nesting` levels (the value is then never built that deep).
std::expected<nlohmann::json, std::string> parse_bounded_json(std::string_view text,
                                                              int max_nesting = kMaxJsonNesting);

// The parser's message, whose quote of what it last read is the `length`
// bytes from `start`, as it may be shown. The parser stops where it stops:
// inside a character, or at a byte that is no UTF-8, and a text that is not
// UTF-8 is refused where it is shown (a chat API refuses the whole message).
// The quote ends on its last whole character instead.
std::string whole_characters(std::string message, std::size_t start, std::size_t length);

}  // namespace talvoren::support
