#include "core/toml_credential_mask.hpp"

#include <algorithm>
#include <optional>

#include "core/config_shape.hpp"
#include "core/credential_key.hpp"
#include "support/text.hpp"

namespace talvoren::core {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool ends_bare_value(char c) {
  return c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' ||
         c == '\r';
}

// One '*' for each character of `text`.
std::string stars(std::string_view text) { return std::string(support::char_count(text), '*'); }

// Where a value stands: whether it is (part of) a credential, and the shape
// of the record it is read as, if it is one.
struct Slot {
  bool secret = false;
  const RecordShape* shape = nullptr;
};

Slot under_key(Slot parent, std::string_view key) {
  const RecordShape::Field* field = parent.shape ? parent.shape->named(key) : nullptr;
  return {parent.secret || is_credential_key(key), field ? field->record : nullptr};
}

Slot at_position(Slot array, std::size_t index) {
  const RecordShape::Field* field = array.shape ? array.shape->at(index) : nullptr;
  return {array.secret || (field != nullptr && is_credential_key(field->name)),
          field ? field->record : nullptr};
}

bool may_hold_credential(const Slot& slot) {
  return slot.secret || (slot.shape != nullptr && slot.shape->holds_credential);
}

struct Container {
  bool is_array = false;
  Slot slot;
  std::size_t items = 0;
  bool after_item = false;  // a comma or the closing bracket comes next
};

// Walks the text once, knowing enough TOML to follow keys, headers, strings,
// arrays and inline tables, and marks the bytes of credential values. Nested
// values are kept on an explicit stack. Where the text stops being TOML, the
// rest of that line is marked when it may belong to a credential, and the
// walk goes on at the next line (the reader fails at the first such place,
// so no later line is ever shown).
class CredentialScan {
 public:
  CredentialScan(std::string_view text, const RecordShape& root)
      : text_(text), root_(&root), marked_(text.size(), false) {}

  std::vector<bool> run() {
    Slot table{false, root_};
    if (text_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    for (;;) {
      skip_blank();
      if (i_ >= text_.size()) break;
      stack_.clear();
      secret_context_ = false;
      statement_slot_ = Slot{};
      const bool whole = peek() == '[' ? header(table) : statement(table);
      if (!whole) recover();
    }
    return std::move(marked_);
  }

 private:
  char peek(std::size_t ahead = 0) const {
    return i_ + ahead < text_.size() ? text_[i_ + ahead] : '\0';
  }
  bool at_line_end() const {
    return i_ >= text_.size() || peek() == '\n' || (peek() == '\r' && peek(1) == '\n');
  }

  void skip_spaces() {
    while (peek() == ' ' || peek() == '\t') ++i_;
  }
  // Blanks, comments and line breaks.
  void skip_blank() {
    for (;;) {
      skip_spaces();
      if (peek() == '#') {
        i_ = std::min(text_.find('\n', i_), text_.size());
      } else if (peek() == '\n') {
        ++i_;
      } else if (peek() == '\r' && peek(1) == '\n') {
        i_ += 2;
      } else {
        return;
      }
    }
  }
  // What may follow a statement or a header on its line.
  bool line_rest() {
    skip_spaces();
    if (peek() == '#') i_ = std::min(text_.find('\n', i_), text_.size());
    return at_line_end();
  }

  void mark(const Slot& slot, std::size_t from, std::size_t to) {
    if (!slot.secret) return;
    std::fill(marked_.begin() + static_cast<std::ptrdiff_t>(from),
              marked_.begin() + static_cast<std::ptrdiff_t>(to), true);
  }

  // A dotted key, each part bare or quoted; `slot` follows it down. A key
  // inside a credential's value is part of it and is marked too.
  bool key_path(Slot& slot) {
    for (;;) {
      skip_spaces();
      const char quote = peek();
      std::string_view key;
      if (quote == '"' || quote == '\'') {
        const std::size_t start = ++i_;
        while (i_ < text_.size() && text_[i_] != quote && text_[i_] != '\n') {
          if (quote == '"' && text_[i_] == '\\' && peek(1) != '\n') ++i_;
          ++i_;
        }
        if (peek() != quote) return false;
        key = text_.substr(start, i_ - start);
        mark(slot, start, i_);
        ++i_;
      } else {
        const std::size_t start = i_;
        while (i_ < text_.size() && is_bare_key_char(text_[i_])) ++i_;
        if (i_ == start) return false;
        key = text_.substr(start, i_ - start);
        mark(slot, start, i_);
      }
      slot = under_key(slot, key);
      secret_context_ = secret_context_ || slot.secret;
      skip_spaces();
      if (peek() != '.') return true;
      ++i_;
    }
  }

  bool header(Slot& table) {
    ++i_;
    const bool array_of_tables = peek() == '[';
    if (array_of_tables) ++i_;
    Slot slot{false, root_};
    if (!key_path(slot) || peek() != ']') return false;
    ++i_;
    if (array_of_tables) {
      if (peek() != ']') return false;
      ++i_;
      // An element of an array of tables: its place is not followed.
      slot.shape = nullptr;
    }
    table = slot;
    return line_rest();
  }

  bool statement(const Slot& table) {
    Slot slot = table;
    const bool key = key_path(slot);
    if (key) statement_slot_ = slot;
    if (!key || peek() != '=') return false;
    ++i_;
    skip_spaces();
    return value(slot) && line_rest();
  }

  bool value(const Slot& top) {
    if (!begin_value(top)) return false;
    while (!stack_.empty()) {
      Container& open = stack_.back();
      skip_blank();
      const char c = peek();
      if (c == (open.is_array ? ']' : '}')) {
        ++i_;
        stack_.pop_back();
        continue;
      }
      if (open.after_item) {
        if (c != ',') return false;
        ++i_;
        open.after_item = false;
        continue;
      }
      Slot slot = open.slot;
      if (open.is_array) {
        slot = at_position(open.slot, open.items);
      } else {
        if (!key_path(slot) || peek() != '=') return false;
        ++i_;
        skip_spaces();
      }
      ++open.items;
      open.after_item = true;
      if (!begin_value(slot)) return false;  // may grow the stack: `open` is not used again
    }
    return true;
  }

  bool begin_value(const Slot& slot) {
    secret_context_ = secret_context_ || slot.secret;
    const char c = peek();
    if (c == '[' || c == '{') {
      ++i_;
      stack_.push_back({c == '[', slot});
      return true;
    }
    if (c == '"' || c == '\'') return string_value(slot);
    return bare_value(slot);
  }

  // Marks a string's content, its quotes left as they are; an unclosed one
  // is marked to the end of its line (or of the text, for a multi-line one).
  bool string_value(const Slot& slot) {
    const char quote = peek();
    const std::string triple(3, quote);
    const bool multiline = text_.substr(i_, 3) == triple;
    i_ += multiline ? 3 : 1;
    const std::size_t start = i_;
    for (;;) {
      if (i_ >= text_.size()) {
        mark(slot, start, text_.size());
        return false;
      }
      const char c = text_[i_];
      if (c == '\n' && !multiline) {
        mark(slot, start, i_);
        return false;
      }
      if (c == '\\' && quote == '"' && (multiline || peek(1) != '\n')) {
        i_ = std::min(i_ + 2, text_.size());
        continue;
      }
      if (c == quote && !multiline) {
        mark(slot, start, i_);
        ++i_;
        return true;
      }
      if (c == quote && text_.substr(i_, 3) == triple) {
        // Up to two quotes just before the closing three belong to the string.
        std::size_t run = 3;
        while (run < 5 && peek(run) == quote) ++run;
        mark(slot, start, i_ + run - 3);
        i_ += run;
        return true;
      }
      ++i_;
    }
  }

  // A number, a boolean, a date-time, or whatever stands there unquoted.
  bool bare_value(const Slot& slot) {
    const std::size_t start = i_;
    while (i_ < text_.size() && !ends_bare_value(text_[i_])) ++i_;
    // A date and a time may stand apart by one blank.
    const bool date = i_ - start == 10 && text_[start + 4] == '-' && text_[start + 7] == '-';
    if (date && peek() == ' ' && peek(1) >= '0' && peek(1) <= '9') {
      ++i_;
      while (i_ < text_.size() && !ends_bare_value(text_[i_])) ++i_;
    }
    if (i_ == start) return false;
    mark(slot, start, i_);
    return true;
  }

  // The text stopped being TOML at `i_`.
  void recover() {
    const std::size_t before = i_ == 0 ? std::string_view::npos : text_.rfind('\n', i_ - 1);
    const std::size_t from = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = std::min(text_.find('\n', i_), text_.size());
    // What is left of the line may belong to a credential when the value
    // being read is, or is a record that holds, one.
    const bool secret = secret_context_ || may_hold_credential(statement_slot_) ||
                        std::any_of(stack_.begin(), stack_.end(), [](const Container& open) {
                          return may_hold_credential(open.slot);
                        });
    if (secret) {
      mark({true}, i_, end);
    } else if (auto after = after_credential_key(from, end)) {
      mark({true}, *after, end);
    }
    i_ = end;
  }

  // Just past the first "=" on the line that follows a credential key.
  std::optional<std::size_t> after_credential_key(std::size_t from, std::size_t end) const {
    for (std::size_t at = text_.find('=', from); at < end; at = text_.find('=', at + 1)) {
      std::size_t stop = at;
      while (stop > from && (text_[stop - 1] == ' ' || text_[stop - 1] == '\t')) --stop;
      std::size_t start = stop;
      if (start >= from + 2 && (text_[start - 1] == '"' || text_[start - 1] == '\'')) {
        const std::size_t open = text_.rfind(text_[start - 1], start - 2);
        if (open == std::string_view::npos || open < from) continue;
        if (is_credential_key(text_.substr(open + 1, start - 2 - open))) return at + 1;
        continue;
      }
      while (start > from && is_bare_key_char(text_[start - 1])) --start;
      if (is_credential_key(text_.substr(start, stop - start))) return at + 1;
    }
    return std::nullopt;
  }

  std::string_view text_;
  const RecordShape* root_;
  std::vector<bool> marked_;
  std::size_t i_ = 0;
  std::vector<Container> stack_;
  // Some key or value of the current statement is a credential.
  bool secret_context_ = false;
  // Where the current statement's key leads.
  Slot statement_slot_;
};

}  // namespace

bool MaskedToml::masks_line(std::size_t line) const {
  return std::binary_search(masked_lines.begin(), masked_lines.end(), line);
}

bool MaskedToml::masks_place(std::size_t line, std::size_t column) const {
  if (!masks_line(line) || column == 0) return false;
  std::size_t at = 0;
  for (std::size_t i = 1; i < line && at < text.size(); ++i) {
    at = std::min(text.find('\n', at), text.size()) + 1;
  }
  std::size_t chars = 0;
  for (; at < text.size() && text[at] != '\n'; ++at) {
    if (is_continuation(text[at])) continue;
    ++chars;
    if (chars + 1 >= column && text[at] == '*') return true;
    if (chars >= column) break;
  }
  return false;
}

MaskedToml mask_toml_credentials(std::string_view document, const RecordShape& root) {
  const std::vector<bool> marked = CredentialScan(document, root).run();
  MaskedToml out;
  out.text.reserve(document.size());
  std::size_t line = 1;
  bool line_masked = false;
  for (std::size_t i = 0; i < document.size(); ++i) {
    const char c = document[i];
    const bool line_break =
        c == '\n' || (c == '\r' && i + 1 < document.size() && document[i + 1] == '\n');
    if (c == '\n') {
      if (line_masked) out.masked_lines.push_back(line);
      ++line;
      line_masked = false;
    }
    if (!marked[i] || line_break) {
      out.text += c;
    } else if (!is_continuation(c)) {
      out.text += '*';
      line_masked = true;
    }
  }
  if (line_masked) out.masked_lines.push_back(line);
  return out;
}

std::string mask_quoted_text(std::string_view message) {
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    if (message[i] == '\'') {
      const std::size_t close = message.find('\'', i + 1);
      const std::size_t end = close == std::string_view::npos ? message.size() : close;
      const std::string_view inside = message.substr(i + 1, end - i - 1);
      const bool expectation = out.ends_with("expected ");
      out += '\'';
      out += expectation ? std::string(inside) : stars(inside);
      if (close != std::string_view::npos) out += '\'';
      i = close == std::string_view::npos ? message.size() : close + 1;
      continue;
    }
    if (message.substr(i).starts_with("saw ") && i + 4 < message.size() && message[i + 4] != '\'') {
      out += "saw ";
      i += 4;
      const std::size_t end = std::min(message.find_first_of(", ", i), message.size());
      out += stars(message.substr(i, end - i));
      i = end;
      continue;
    }
    out += message[i++];
  }
  return out;
}

}  // namespace talvoren::core
