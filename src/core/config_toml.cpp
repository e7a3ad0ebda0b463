// Reading a TOML document onto the configuration records (sectioned and flat
// forms). toml++ does the parsing; the record rules and the failure texts are
// ours. toml++ throws on syntax errors, so the exception is caught here.
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>

#include "core/config_messages.hpp"
#include "core/config_records.hpp"
#include "core/config_schema.hpp"
#include "core/config_shape.hpp"
#include "core/credential_key.hpp"
#include "core/flat_config.hpp"
#include "core/toml_credential_mask.hpp"
#include "core/toml_error_frame.hpp"
#include "core/toml_nesting.hpp"
#include "support/text.hpp"

namespace talvoren::core {
namespace {

namespace msg = messages;

// The first failure a read meets. It holds the message, the text region where the failure arose
// (absent for the root table), and the key path from the root, used when there is no region.
struct Failure {
  std::string message;
  std::optional<toml::source_region> region;
  std::vector<std::string> keys;
};

bool has_place(const toml::source_region& region) { return region.begin.line > 0; }

// With a place, the message is framed under the quoted document line with an underline. On one
// line the underline spans end minus begin columns. Across lines it runs to the end of the first
// line: begin column 5 on a 10-character line gives 10 + 1 - 5 = 6.
std::string display(const Failure& failure, std::string_view document) {
  if (failure.region && has_place(*failure.region)) {
    const auto& r = *failure.region;
    std::size_t span = 1;
    if (r.end.line == r.begin.line && r.end.column > r.begin.column) {
      span = r.end.column - r.begin.column;
    } else if (r.end.line > r.begin.line) {
      // The span runs past this line: underline to its end.
      std::string_view rest = document;
      // When no newline is left, `find` returns npos, and npos + 1 wraps to 0, so `rest` stops
      // advancing instead of running past the end.
      for (std::size_t i = 1; i < r.begin.line; ++i) {
        rest = rest.substr(std::min(rest.size(), rest.find('\n') + 1));
      }
      rest = rest.substr(0, rest.find('\n'));
      // A line that is not valid UTF-8 is measured in bytes.
      const auto chars = support::is_valid_utf8(rest) ? support::char_count(rest) : rest.size();
      span = chars + 1 > r.begin.column ? chars + 1 - r.begin.column : 1;
    }
    return toml_error_frame(document, r.begin.line, r.begin.column, span, failure.message);
  }
  // Without a place the message is followed by its key path: keys {"agent", "max_tokens"} give "in
  // `agent.max_tokens`". An empty path adds nothing.
  std::string text = failure.message + "\n";
  if (!failure.keys.empty()) {
    std::string joined;
    for (const auto& key : failure.keys) joined += (joined.empty() ? "" : ".") + key;
    text += fmt::format("in `{}`\n", joined);
  }
  return text;
}

// Uses toml++'s stream output for whichever of date, time or date-time the node holds.
std::string date_time_text(const toml::node& node) {
  std::ostringstream out;
  if (auto* d = node.as_date()) out << d->get();
  if (auto* t = node.as_time()) out << t->get();
  if (auto* dt = node.as_date_time()) out << dt->get();
  return out.str();
}

bool is_date_time(const toml::node& node) {
  return node.is_date() || node.is_time() || node.is_date_time();
}

// How a found value is named in "invalid type" and "invalid value" messages.
// A date-time counts as a table without keys, as it does where a record is
// expected.
std::string describe(const toml::node& node) {
  // Scalars are named with their value. Arrays are "sequence", and everything else, tables and
  // date-times alike, is "map".
  if (auto* s = node.as_string()) return msg::string_value(s->get());
  if (auto* i = node.as_integer()) return msg::integer_value(i->get());
  if (auto* f = node.as_floating_point()) return msg::float_value(f->get());
  if (auto* b = node.as_boolean()) return msg::boolean_value(b->get());
  if (node.is_array()) return std::string(msg::kSequence);
  return std::string(msg::kMap);
}

// Converts recursively. Any node that is none of the kinds tested, which leaves the date and time
// kinds, becomes a TomlDateTime holding its text.
TomlValue to_value(const toml::node& node) {
  if (auto* s = node.as_string()) return TomlValue(s->get());
  if (auto* i = node.as_integer()) return TomlValue(i->get());
  if (auto* f = node.as_floating_point()) return TomlValue(f->get());
  if (auto* b = node.as_boolean()) return TomlValue(b->get());
  if (auto* a = node.as_array()) {
    TomlValue::Array items;
    items.reserve(a->size());
    for (const auto& item : *a) items.push_back(to_value(item));
    return TomlValue(std::move(items));
  }
  if (auto* t = node.as_table()) {
    TomlValue::Table table;
    for (const auto& [key, value] : *t) table.emplace(std::string(key.str()), to_value(value));
    return TomlValue(std::move(table));
  }
  return TomlValue(TomlDateTime{date_time_text(node)});
}

// A table's entries in the order they appear in the text, so that the first
// failure reported is the first one a reader of the file meets.
std::vector<std::pair<std::string_view, const toml::node*>> in_text_order(const toml::table& t) {
  // Each key is paired with the position where the key itself begins, and that position is the
  // sort key.
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  std::vector<toml::source_position> places;
  for (const auto& [key, value] : t) {
    entries.emplace_back(key.str(), &value);
    places.push_back(key.source().begin);
  }
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting by (line, column) puts the entries in reading order. The stable sort keeps table order
  // for entries that report the same position.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(places[a].line, places[a].column) <
           std::pair(places[b].line, places[b].column);
  });
  std::vector<std::pair<std::string_view, const toml::node*>> sorted;
  sorted.reserve(entries.size());
  for (auto i : order) sorted.push_back(entries[i]);
  return sorted;
}

// Holds the root, the key path being read with one secret flag per level, and at most one failure.
// After the first failure, later calls change nothing, so the reported failure is always the
// earliest one met.
class Reader {
 public:
  explicit Reader(const toml::table& root) : root_(&root) {}

  bool failed() const { return failure_.has_value(); }
  const Failure& failure() const { return *failure_; }

  void fail(const toml::node& node, std::string message) {
    // The first failure stands; later ones are dropped.
    if (failed()) return;
    Failure f{std::move(message), std::nullopt, path_};
    // A failure on the root itself gets no region, so `display` shows just the message, as in
    // "missing field `provider`".
    if (&node != root_) f.region = node.source();
    failure_ = std::move(f);
  }

  // `secret`: the value below this key is a credential, so a failure
  // message masks it where it would quote it.
  void push(std::string key, bool secret = false) {
    path_.push_back(std::move(key));
    secrets_.push_back(secret);
  }
  void pop() {
    path_.pop_back();
    secrets_.pop_back();
  }

  // How a failure message names the value found.
  std::string found(const toml::node& node) const { return shown(describe(node)); }
  std::string shown(std::string description) const {
    // Masks when any level of the current path is secret, so everything below a credential key is
    // masked, not just its direct value.
    if (std::find(secrets_.begin(), secrets_.end(), true) == secrets_.end()) return description;
    return msg::masked_found(description);
  }

  void read(const toml::node& node, std::string& out) {
    if (auto* s = node.as_string()) {
      out = s->get();
    } else {
      fail(node, msg::invalid_type(found(node), msg::kString));
    }
  }
  // The optional is set only when the read succeeds; on failure it keeps its previous state.
  void read(const toml::node& node, std::optional<std::string>& out) {
    std::string text;
    read(node, text);
    if (!failed()) out = std::move(text);
  }

  template <typename T>
  void read_uint(const toml::node& node, T& out, const schema::UintKind& kind) {
    auto* i = node.as_integer();
    if (i == nullptr) {
      fail(node, msg::invalid_type(found(node), kind.name));
      return;
    }
    const std::int64_t n = i->get();
    // Rejects negatives and values over the kind's maximum. Example: port 70000 against u16's
    // 65535 gives "invalid value: integer `70000`, expected u16".
    if (n < 0 || static_cast<std::uint64_t>(n) > kind.max) {
      fail(node, msg::invalid_value(shown(msg::integer_value(n)), kind.name));
      return;
    }
    // The range check above guarantees that the cast does not wrap.
    out = static_cast<typename schema::Unwrap<T>::type>(n);
  }

  template <typename T>
  void read_real(const toml::node& node, T& out) {
    if (auto* f = node.as_floating_point()) {
      out = f->get();
    } else if (auto* i = node.as_integer()) {
      // An integer is accepted where an f64 is expected and is converted.
      out = static_cast<double>(i->get());
    } else {
      fail(node, msg::invalid_type(found(node), schema::kF64));
    }
  }

  void read_bool(const toml::node& node, bool& out) {
    if (auto* b = node.as_boolean()) {
      out = b->get();
    } else {
      fail(node, msg::invalid_type(found(node), msg::kBoolean));
    }
  }

  // The record is read into a temporary and assigned only on success, so a failure leaves `out`
  // unchanged.
  template <typename R>
  void read_record(const toml::node& node, std::optional<R>& out) {
    R record;
    read_record(node, record);
    if (!failed()) out = std::move(record);
  }

  template <typename R>
  void read_record(const toml::node& node, R& out);

  // An array fails outright. A date-time counts as a table without keys and gives an empty
  // section. A table starts from `empty()`, reads `default` as a string and keeps every other key
  // as a converted value.
  void read_providers(const toml::node& node, ProvidersSection& out) {
    if (node.is_array()) {
      fail(node, msg::invalid_type(msg::kSequence, schema::kRecordName<ProvidersSection>));
      return;
    }
    if (is_date_time(node)) {
      out = ProvidersSection::empty();
      return;
    }
    const auto* table = node.as_table();
    if (table == nullptr) {
      fail(node, msg::invalid_type(found(node), schema::kRecordName<ProvidersSection>));
      return;
    }
    out = ProvidersSection::empty();
    // Walks in text order so the first failure reported is the first one in the file.
    for (const auto& [key, value] : in_text_order(*table)) {
      if (key == "default") {
        push(std::string(key));
        read(*value, out.default_name);
        pop();
        if (failed()) return;
      } else {
        out.entries.insert_or_assign(std::string(key), to_value(*value));
      }
    }
  }

 private:
  const toml::table* root_;
  std::vector<std::string> path_;
  std::vector<bool> secrets_;
  std::optional<Failure> failure_;
};

// Offers a record's fields to one key of a table, or to the elements of an
// array in order (the positional form).
class Fields {
 public:
  // Keyed form: offers one table entry, which only the field of the same name takes.
  Fields(Reader& reader, std::string_view key, const toml::node& value)
      : reader_(reader), key_(key), value_(&value) {}
  // Positional form: each field offered takes the next array element, in field-list order.
  Fields(Reader& reader, const toml::array& items) : reader_(reader), items_(&items) {}

  template <typename T>
  void text(std::string_view name, T& out) {
    with(name, [&](const toml::node& n) { reader_.read(n, out); });
  }
  template <typename T>
  void uint(std::string_view name, T& out, const schema::UintKind& kind) {
    with(name, [&](const toml::node& n) { reader_.read_uint(n, out, kind); });
  }
  template <typename T>
  void real(std::string_view name, T& out) {
    with(name, [&](const toml::node& n) { reader_.read_real(n, out); });
  }
  void boolean(std::string_view name, bool& out) {
    with(name, [&](const toml::node& n) { reader_.read_bool(n, out); });
  }
  template <typename R>
  void record(std::string_view name, R& out) {
    with(name, [&](const toml::node& n) { reader_.read_record(n, out); });
  }
  void providers(std::string_view name, ProvidersSection& out) {
    with(name, [&](const toml::node& n) { reader_.read_providers(n, out); });
  }

 private:
  // In keyed form a key that matches no field is never read and so is ignored. In positional form,
  // fields past the end of the array keep their defaults, and elements past the last field are
  // never read.
  template <typename F>
  void with(std::string_view name, F&& read) {
    if (reader_.failed()) return;
    const toml::node* node = nullptr;
    std::string label;
    if (items_ != nullptr) {
      const std::size_t i = index_++;
      if (i >= items_->size()) return;
      node = items_->get(i);
      label = std::to_string(i);
    } else if (name == key_) {
      node = value_;
      label = std::string(name);
    }
    if (node == nullptr) return;
    // The path label is the element index in positional form. Secrecy is always judged by the
    // field's name, so a positional `api_key` is masked as well.
    reader_.push(std::move(label), is_credential_key(name));
    read(*node);
    reader_.pop();
  }

  Reader& reader_;
  std::string_view key_;
  const toml::node* value_ = nullptr;
  const toml::array* items_ = nullptr;
  std::size_t index_ = 0;
};

// Resets `out` to its defaults first, so absent fields keep their initializers. A table is visited
// once per key in text order. An array is checked against the minimum and read positionally. A
// date-time reads nothing. Any other value is a type failure. Example: a five-element FlatProvider
// array gives "invalid length 5, expected struct FlatProvider with 8 elements".
template <typename R>
void Reader::read_record(const toml::node& node, R& out) {
  out = R{};
  if (const auto* table = node.as_table()) {
    for (const auto& [key, value] : in_text_order(*table)) {
      // The whole field list is walked once per table entry; only the matching field reads
      // anything.
      Fields fields(*this, key, *value);
      schema::visit_fields(fields, out);
      if (failed()) return;
    }
  } else if (const auto* items = node.as_array()) {
    const auto& minimum = schema::kPositionalMinimum<R>;
    if (items->size() < minimum.count) {
      fail(node, msg::invalid_length(items->size(), minimum.expected));
      return;
    }
    Fields fields(*this, *items);
    schema::visit_fields(fields, out);
    if (failed()) return;
  } else if (!is_date_time(node)) {
    fail(node, msg::invalid_type(found(node), schema::kRecordName<R>));
    return;
  }
  // Reached only after a successful read (a date-time included), so an empty `[provider]` table
  // fails with "missing field `kind`".
  if (auto missing = schema::first_missing(out)) fail(node, msg::missing_field(*missing));
}

// The dotted path of the table that a key on `line` would land in: the text
// before that line is parsed again with a probe key appended, and the probe
// is looked for.
constexpr std::string_view kProbe = "\x01probe";

// Depth-first search that leaves `path` holding the keys down to the probe. For an array it
// follows only the last element, the table a key written after `[[x]]` lands in. On a dead end the
// key is popped again.
bool find_probe(const toml::table& table, std::vector<std::string>& path) {
  if (table.contains(kProbe)) return true;
  for (const auto& [key, value] : table) {
    const toml::table* inner = value.as_table();
    if (auto* items = value.as_array(); items != nullptr && !items->empty()) {
      inner = items->back().as_table();
    }
    if (inner == nullptr) continue;
    path.emplace_back(key.str());
    if (find_probe(*inner, path)) return true;
    path.pop_back();
  }
  return false;
}

std::vector<std::string> table_path_at(std::string_view document, std::size_t line) {
  std::size_t start = 0;
  // If the document has fewer lines than `line`, `start` becomes npos and the whole document is
  // used.
  for (std::size_t i = 1; i < line && start != std::string_view::npos; ++i) {
    start = document.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  std::string prefix(document.substr(0, start == std::string_view::npos ? document.size() : start));
  // The TOML escape in this quoted key gives the same key as kProbe, so `find_probe` can match it.
  prefix += "\n\"\\u0001probe\" = 0\n";
  std::vector<std::string> path;
  try {
    auto parsed = toml::parse(std::string_view(prefix));
    if (!find_probe(parsed, path)) path.clear();
  } catch (const std::exception&) {
    path.clear();
  }
  return path;
}

// Splits on every dot with no regard for quoting: "a.b.c" gives {"a", "b", "c"}, and "" gives
// {""}.
std::vector<std::string> split_dotted(std::string_view name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = name.find('.', start);
    parts.emplace_back(name.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The first of `stops` in `text` at or after `from` that lies outside a
// quoted key.
std::size_t find_unquoted(std::string_view text, std::string_view stops, std::size_t from = 0) {
  // Tracks one open quote at a time. A backslash skips the next character only inside double
  // quotes, because single-quoted TOML strings have no escapes.
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (stops.find(c) != std::string_view::npos) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The segments of the one dotted key that `snippet` (a lone table header, or
// a lone key with its value) defines, as the TOML reader reads them.
std::optional<std::vector<std::string>> key_defined_by(const std::string& snippet) {
  // Parses the snippet on its own and walks down while each table has exactly one entry, following
  // the last element of an array. Example: `[a."b.c"]` gives {"a", "b.c"}. A parse failure or an
  // empty result gives nullopt.
  toml::table root;
  try {
    root = toml::parse(std::string_view(snippet));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  const toml::table* table = &root;
  while (table != nullptr && table->size() == 1) {
    const auto entry = table->begin();  // its pair refers into the iterator
    const auto& [key, value] = *entry;
    parts.emplace_back(key.str());
    table = value.as_table();
    if (auto* items = value.as_array(); items != nullptr && !items->empty()) {
      table = items->back().as_table();
    }
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// The dotted key of the header on `line`, or of the key whose value starts at
// `column`, read again from the document: toml++ garbles quoted keys when it
// names them in its own message.
std::optional<std::vector<std::string>> key_at(std::string_view document, std::size_t line,
                                               std::size_t column, bool header) {
  // Cuts the document down to line `line` alone; a document that ends before that line gives
  // nullopt.
  std::string_view text = document;
  for (std::size_t i = 1; i < line; ++i) {
    const auto next = text.find('\n');
    if (next == std::string_view::npos) return std::nullopt;
    text.remove_prefix(next + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (header) {
    const auto start = text.find('[');
    if (start == std::string_view::npos) return std::nullopt;
    // A `[[` opening marks an array-of-tables header, which needs two closing brackets.
    const std::size_t brackets = text.substr(start).starts_with("[[") ? 2 : 1;
    const auto end = find_unquoted(text, "]", start + brackets);
    if (end == std::string_view::npos) return std::nullopt;
    // Rebuilds the header from its opening bracket up to its unquoted closing bracket, with fresh
    // closing brackets, so anything after the header is dropped.
    return key_defined_by(std::string(text.substr(start, end - start)) +
                          std::string(brackets, ']'));
  }
  // The value's column, counted in characters, as a byte offset.
  std::size_t end = 0;
  // Counts bytes that are not UTF-8 continuation bytes. For "ü = 1" and column 5 this stops at
  // byte 5, the '1', because ü takes bytes 0 and 1.
  for (std::size_t chars = 1; end < text.size() && chars < column; ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) ++chars;
  }
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  // Inside an inline table the key follows its brace or the last comma.
  std::size_t start = 0;
  // Inside an inline table the key starts after the last unquoted `{` or `,` before the value.
  for (auto at = find_unquoted(text.substr(0, end), "{,"); at != std::string_view::npos;
       at = find_unquoted(text.substr(0, end), "{,", at + 1)) {
    start = at + 1;
  }
  // Appending "0" completes the key and its `=` as a one-entry document that `key_defined_by` can
  // parse.
  return key_defined_by(std::string(text.substr(start, end - start)) + "0");
}

// toml++ reports a key or table defined twice as "cannot redefine existing
// <kind> '<dotted key>'"; users see "duplicate key `k` in table `t`".
std::optional<std::string> duplicate_key_message(std::string_view description,
                                                 std::string_view document,
                                                 const toml::source_position& place) {
  // Any other parse error, or a description it cannot take apart, gives nullopt, and the caller
  // keeps toml++'s own text.
  constexpr std::string_view kMarker = "cannot redefine existing ";
  auto at = description.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  auto open = description.find('\'', at);
  auto close = description.rfind('\'');
  if (open == std::string_view::npos || close <= open) return std::nullopt;
  const auto named = description.substr(open + 1, close - open - 1);
  // A redefined table header names its full path; a redefined key names only the part written on
  // its line.
  const bool header = description.find("table header") != std::string_view::npos;
  auto parts = split_dotted(named);
  // A quoted segment means toml++'s name cannot be trusted, so the key is read again from the
  // document.
  if (named.find_first_of("\"'") != std::string_view::npos) {
    auto written = key_at(document, place.line, place.column, header);
    if (!written) return std::nullopt;
    parts = std::move(*written);
  }
  // A plain key's name is relative to the table it sits in, so that table's path is put in front.
  if (!header) {
    auto table = table_path_at(document, place.line);
    parts.insert(parts.begin(), table.begin(), table.end());
  }
  const std::string key = parts.back();
  parts.pop_back();
  // Example: key `x` under `[a.b]` gives "duplicate key `x` in table `a.b`"; a key with no table
  // gives "... in document root".
  if (parts.empty()) return fmt::format("duplicate key `{}` in document root", key);
  std::string table;
  for (const auto& part : parts) table += (table.empty() ? "" : ".") + part;
  return fmt::format("duplicate key `{}` in table `{}`", key, table);
}

// Every frame quotes the document with its credential values masked.
template <typename Root>
std::expected<Root, std::string> read_document(std::string_view text) {
  // The masked text is built only when a failure is about to be shown.
  const auto masked = [&] { return mask_toml_credentials(text, record_shape<Root>()); };
  // Nesting is measured on the raw text before toml++ parses it.
  if (auto deep = toml_nesting_over(text)) {
    return std::unexpected(
        toml_error_frame(masked().text, deep->line, deep->column, 1,
                         fmt::format("exceeded maximum nesting depth of {}", kMaxTomlNesting)));
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& place = e.source();
    std::string message(e.description());
    // The rewritten duplicate message replaces toml++'s text when it applies.
    if (auto duplicate = duplicate_key_message(message, text, place.begin)) {
      message = std::move(*duplicate);
    }
    const MaskedToml shown = masked();
    // The reader's message may quote a piece of the value it stopped in.
    if (shown.masks_place(place.begin.line, place.begin.column)) {
      message = mask_quoted_text(message);
    }
    return std::unexpected(display(Failure{std::move(message), place, {}}, shown.text));
  } catch (const std::exception& e) {
    // Any other exception is reported as its own text, without a frame.
    return std::unexpected(std::string(e.what()) + "\n");
  }
  Reader reader(root);
  Root out;
  // The root is read as a table of the root record, so the document's top-level keys are its
  // fields.
  reader.read_record(root, out);
  if (reader.failed()) return std::unexpected(display(reader.failure(), masked().text));
  return out;
}

}  // namespace

// Reads the sectioned form; the error is display text, already framed and masked.
std::expected<TalvorenConfig, std::string> TalvorenConfig::from_toml_str(std::string_view text) {
  return read_document<TalvorenConfig>(text);
}

// Reads the flat form; `provider` is required, and its own required fields are checked as well.
std::expected<FlatConfig, std::string> FlatConfig::from_toml_str(std::string_view text) {
  return read_document<FlatConfig>(text);
}

}  // namespace talvoren::core
