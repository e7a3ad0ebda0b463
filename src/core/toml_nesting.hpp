// A bound on how deeply a TOML text nests, checked before the text is parsed.
// The TOML reader walks (and frees) its tree recursively and bounds only
// arrays and inline tables, not dotted keys or table headers, so a short text
// such as "a.a.a.…= 1" could otherwise exhaust the stack. Pure function.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace talvoren::core {

inline constexpr std::size_t kMaxTomlNesting = 1024;

// 1-based line and column (the column counted in characters).
struct TomlPlace {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The place where `text` first nests deeper than `limit` levels, or nothing.
// The estimate never falls below the true depth of what a reader would build
// and exceeds it by at most a level or two per value (a float's dot counts),
// or twice over for table headers, which may pass through arrays of tables.
std::optional<TomlPlace> toml_nesting_over(std::string_view text,
                                           std::size_t limit = kMaxTomlNesting);

}  // namespace talvoren::core
