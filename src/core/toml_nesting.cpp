/*
 * Estimates how deeply a TOML text nests without parsing it: `toml_nesting_over` runs one
 * `NestingScan`, which walks the bytes once, skipping strings and comments. A table header sets
 * the depth that keys on later lines start from, each bracket or brace that opens pushes the depth
 * it opens at onto a stack, and each dot in a key adds one level. The first time a depth passes
 * the limit, `check` records that place and the scan stops.
 */
#include "core/toml_nesting.hpp"

#include <algorithm>
#include <vector>

namespace talvoren::core {
namespace {

// Walks the text byte by byte, knowing just enough TOML to skip strings and
// comments and to tell a table header from an array.
class NestingScan {
 public:
  NestingScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

  std::optional<TomlPlace> run() {
    while (i_ < text_.size() && !over_) step();
    return over_;
  }

 private:
  // Depth at which the current key starts: that of the innermost open array or inline table, else
  // that of the last table header.
  std::size_t base() const { return open_.empty() ? header_depth_ : open_.back(); }

  void check(std::size_t depth) {
    if (depth <= limit_ || over_) return;
    TomlPlace place{line_, 1};
    // Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are skipped, so the column
    // counts characters: in "é.a" the dot is at column 2.
    for (std::size_t k = line_start_; k < i_; ++k) {
      if ((static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80) ++place.column;
    }
    over_ = place;
  }

  void advance() {
    if (text_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }

  std::size_t run_of(char quote) const {
    std::size_t n = 0;
    while (i_ + n < text_.size() && text_[i_ + n] == quote) ++n;
    return n;
  }

  // At an opening quote; leaves `i_` just past the string (or at the line
  // end of an unterminated one-line string).
  void skip_string() {
    const char quote = text_[i_];
    const bool escapes = quote == '"';
    // Three or more quotes open a multiline string; an empty one-line string "" has a run of two
    // and closes on its second quote.
    const bool multiline = run_of(quote) >= 3;
    for (int k = 0; k < (multiline ? 3 : 1); ++k) advance();
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\n' && !multiline) return;
      if (escapes && c == '\\') {
        advance();
        if (i_ < text_.size()) advance();
        continue;
      }
      if (c == quote) {
        if (!multiline) return advance();
        const std::size_t quotes = run_of(quote);
        if (quotes >= 3) {
          // Up to two quotes before the closing three belong to the text.
          for (std::size_t k = 0; k < std::min<std::size_t>(quotes, 5); ++k) advance();
          return;
        }
      }
      advance();
    }
  }

  void step() {
    const char c = text_[i_];
    switch (c) {
      case '\n':
        line_blank_ = true;
        in_header_ = false;
        // A line break ends a key only outside arrays and inline tables, whose contents may span
        // lines.
        if (open_.empty()) dots_ = 0;
        return advance();
      case ' ':
      case '\t':
      case '\r':
        return advance();
      case '#':
        while (i_ < text_.size() && text_[i_] != '\n') advance();
        return;
      case '"':
      case '\'':
        line_blank_ = false;
        return skip_string();
      default:
        break;
    }
    const bool line_start = line_blank_;
    line_blank_ = false;
    if (in_header_) {
      if (c == '.') {
        ++header_dots_;
        // Each header segment counts as two levels, since it may pass through an array of tables:
        // "[a.b]" has one dot and gives depth 4.
        check(2 * (header_dots_ + 1));
      } else if (c == ']') {
        in_header_ = false;
        header_depth_ = 2 * (header_dots_ + 1);
        dots_ = 0;
        // Skips the second ']' of an array-of-tables header "[[x]]".
        if (i_ + 1 < text_.size() && text_[i_ + 1] == ']') advance();
      }
      return advance();
    }
    switch (c) {
      case '[':
        // A '[' opens a header only as the first non-blank character of a line outside any array
        // or inline table; anywhere else it opens an array.
        if (open_.empty() && line_start) {
          in_header_ = true;
          header_dots_ = 0;
          if (i_ + 1 < text_.size() && text_[i_ + 1] == '[') advance();
          break;
        }
        [[fallthrough]];
      case '{':
        // Under the header "[a]" (depth 2), "k = [" opens at 2 + 0 + 1 = 3, and "k.j = {" opens at
        // 2 + 1 + 1 = 4.
        open_.push_back(base() + dots_ + 1);
        check(open_.back());
        dots_ = 0;
        break;
      case ']':
      case '}':
        // An unmatched closer is ignored, so the stack never underflows.
        if (!open_.empty()) open_.pop_back();
        dots_ = 0;
        break;
      case ',':
        dots_ = 0;
        break;
      case '.':
        ++dots_;
        // At the root, "x.y.z = 1" checks depths 2 and 3; the dot of a float such as 1.5 counts
        // too, so the estimate can only err high.
        check(base() + dots_ + 1);
        break;
      default:
        break;
    }
    advance();
  }

  std::string_view text_;
  std::size_t limit_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  bool line_blank_ = true;
  bool in_header_ = false;
  std::size_t header_dots_ = 0;
  std::size_t header_depth_ = 0;
  std::vector<std::size_t> open_;  // depth of each open array or inline table
  std::size_t dots_ = 0;           // dots since the current key began
  std::optional<TomlPlace> over_;
};

}  // namespace

std::optional<TomlPlace> toml_nesting_over(std::string_view text, std::size_t limit) {
  return NestingScan(text, limit).run();
}

}  // namespace talvoren::core
