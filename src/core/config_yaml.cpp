// Reading a YAML document onto the configuration records. The tree comes
// from yaml_document; scalar meaning, the record rules, the nesting and
// repetition limits and the failure texts are ours.
#include <fmt/format.h>

#include <set>

#include "core/config_messages.hpp"
#include "core/config_records.hpp"
#include "core/config_schema.hpp"
#include "core/yaml_document.hpp"
#include "core/yaml_scalar.hpp"

namespace talvoren::core {
namespace {

namespace msg = messages;

// Nesting limit counted by enter(): the 129th container open at once fails the document with
// "recursion limit exceeded".
constexpr int kMaxDepth = 128;
// Alias replay budget: the events replayed through aliases may total at most this many times the
// document's own event count, so a 50-event document allows 5000 replayed events before resolve()
// fails.
constexpr std::size_t kReplayFactor = 100;

using Kind = YamlNode::Kind;

// Only plain scalars count, so a quoted "null" stays text.
bool is_null_scalar(const YamlNode& n) {
  return n.kind == Kind::Scalar && n.plain && is_yaml_null(n.text);
}
// A plain scalar with no text, as for a key with nothing after its colon; record readers treat it
// as "leave the defaults".
bool is_empty_plain(const YamlNode& n) {
  return n.kind == Kind::Scalar && n.plain && n.text.empty();
}

// Overflowing integers are quoted as written; a negative zero such as `-0` is shown as 0, and any
// other negative gets its sign back in front of the magnitude.
std::string describe_integer(const YamlNode& n, const YamlInteger& i) {
  if (i.overflow) return msg::integer_value(n.text);
  if (i.negative) {
    if (i.magnitude == 0) return msg::integer_value(std::int64_t{0});
    return msg::integer_value("-" + std::to_string(i.magnitude));
  }
  return msg::integer_value(std::to_string(i.magnitude));
}

// How a found node is named in failure texts.
std::string describe(const YamlNode& n) {
  // The checks run null, bool, integer, float, string, so a plain scalar is named by the first
  // reading that accepts it, and a quoted scalar is always a string.
  if (n.kind == Kind::Sequence) return std::string(msg::kSequence);
  if (n.kind == Kind::Mapping) return std::string(msg::kMap);
  if (!n.plain) return msg::string_value(n.text);
  if (is_yaml_null(n.text)) return std::string(msg::kUnit);
  if (auto b = yaml_bool(n.text)) return msg::boolean_value(*b);
  if (auto i = yaml_integer(n.text)) return describe_integer(n, *i);
  if (auto f = yaml_float(n.text)) return msg::float_value(*f);
  return msg::string_value(n.text);
}

// Lets read_uint take either T or std::optional<T>: `type` is the element type for the final cast
// and `optional` decides whether a plain null resets the target.
template <typename T>
struct Unwrap {
  using type = T;
  static constexpr bool optional = false;
};
template <typename T>
struct Unwrap<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

// Walks the parsed nodes by index into doc_.nodes, keeping the dotted key path for failure texts,
// only the first failure, the alias replay count and the open container depth; readers return
// early once failed() is true, so the first failure is the one reported.
class Reader {
 public:
  explicit Reader(const YamlDocument& doc) : doc_(doc) {}

  bool failed() const { return failure_.has_value(); }
  // Precondition: failed() is true.
  const std::string& failure() const { return *failure_; }

  // Later failures are dropped; with path {"agent","model"} and message "bad" the text is
  // "agent.model: bad" followed by the position, which is left off when the mark index is 0.
  void fail(const YamlNode& at, const std::string& message) {
    if (failed()) return;
    std::string text;
    if (!path_.empty()) {
      for (const auto& key : path_) text += (text.empty() ? "" : ".") + key;
      text += ": ";
    }
    text += message;
    if (at.mark.index != 0) text += yaml_position(at.mark);
    failure_ = std::move(text);
  }

  // The node itself, or the node an alias names; replaying an alias counts
  // toward the repetition limit.
  const YamlNode* resolve(std::size_t index) {
    // A non-alias node is returned as is; an alias returns its target after charging the target's
    // event count to replayed_.
    const YamlNode& n = doc_.nodes[index];
    if (n.kind != Kind::Alias) return &n;
    const YamlNode& target = doc_.nodes[n.target];
    replayed_ += target.events;
    // The limit is checked after adding, so the alias that crosses it fails and callers stop on
    // the null result.
    if (replayed_ > kReplayFactor * doc_.event_count) {
      fail(n, "repetition limit exceeded");
      return nullptr;
    }
    return &target;
  }

  // Keys reached through an alias are shown as "?" in the path rather than by the target's text.
  std::string key_label(std::size_t key_index, const YamlNode& key) const {
    return doc_.nodes[key_index].kind == Kind::Alias ? "?" : key.text;
  }

  // Each push is paired with a pop by its caller so path_ mirrors the current key nesting.
  void push(std::string key) { path_.push_back(std::move(key)); }
  void pop() { path_.pop_back(); }

  // Each successful enter is matched by leave() in the reader that called it.
  bool enter(const YamlNode& n) {
    if (++depth_ > kMaxDepth) {
      fail(n, "recursion limit exceeded");
      return false;
    }
    return true;
  }
  void leave() { --depth_; }

  // Any scalar, plain or quoted, is taken as text, so a plain `123` reads as "123"; only mappings
  // and sequences fail.
  void read(std::size_t index, std::string& out) {
    const YamlNode* n = resolve(index);
    if (n == nullptr) return;
    if (n->kind != Kind::Scalar) return fail(*n, msg::invalid_type(describe(*n), msg::kString));
    out = n->text;
  }
  // As above, except a plain null empties the optional instead of reading "null".
  void read(std::size_t index, std::optional<std::string>& out) {
    const YamlNode* n = resolve(index);
    if (n == nullptr) return;
    if (is_null_scalar(*n)) {
      out.reset();
      return;
    }
    if (n->kind != Kind::Scalar) return fail(*n, msg::invalid_type(describe(*n), msg::kString));
    out = n->text;
  }

  // Only plain integer scalars are accepted: a quoted "5", an overflow or a negative other than
  // zero is a type failure, while a value above kind.max, such as 300 against a max of 255, is a
  // value failure.
  template <typename T>
  void read_uint(std::size_t index, T& out, const schema::UintKind& kind) {
    const YamlNode* n = resolve(index);
    if (n == nullptr) return;
    if constexpr (Unwrap<T>::optional) {
      if (is_null_scalar(*n)) {
        out.reset();
        return;
      }
    }
    std::optional<YamlInteger> number;
    if (n->kind == Kind::Scalar && n->plain) number = yaml_integer(n->text);
    if (!number || number->overflow || (number->negative && number->magnitude != 0)) {
      return fail(*n, msg::invalid_type(describe(*n), kind.name));
    }
    if (number->magnitude > kind.max) {
      return fail(*n, msg::invalid_value(describe(*n), kind.name));
    }
    // The magnitude was checked against kind.max just above.
    out = static_cast<typename Unwrap<T>::type>(number->magnitude);
  }

  // Integers are accepted as reals; an overflowing integer is reparsed from its text with strtod,
  // and `-0` yields -0.0 because the sign is applied as a factor.
  template <typename T>
  void read_real(std::size_t index, T& out) {
    const YamlNode* n = resolve(index);
    if (n == nullptr) return;
    if (n->kind == Kind::Scalar && n->plain) {
      if (auto i = yaml_integer(n->text)) {
        out = i->overflow ? std::strtod(n->text.c_str(), nullptr)
                          : (i->negative ? -1.0 : 1.0) * static_cast<double>(i->magnitude);
        return;
      }
      if (auto f = yaml_float(n->text)) {
        out = *f;
        return;
      }
    }
    fail(*n, msg::invalid_type(describe(*n), schema::kF64));
  }

  // Only plain scalars that yaml_bool accepts; a quoted "true" fails.
  void read_bool(std::size_t index, bool& out) {
    const YamlNode* n = resolve(index);
    if (n == nullptr) return;
    std::optional<bool> flag;
    if (n->kind == Kind::Scalar && n->plain) flag = yaml_bool(n->text);
    if (!flag) return fail(*n, msg::invalid_type(describe(*n), msg::kBoolean));
    out = *flag;
  }

  // A plain null empties the optional; otherwise a fresh R is read and stored only if no failure
  // is set afterward, leaving `out` unchanged on failure.
  template <typename R>
  void read_record(std::size_t index, std::optional<R>& out) {
    const YamlNode* n = resolve(index);
    if (n == nullptr) return;
    if (is_null_scalar(*n)) {
      out.reset();
      return;
    }
    R record;
    read_record_node(*n, record);
    if (!failed()) out = std::move(record);
  }

  // The record is reset to R{} first, so keys absent from the mapping keep R's defaults rather
  // than earlier values; a plain null here is not a mapping and fails.
  template <typename R>
  void read_record(std::size_t index, R& out) {
    out = R{};
    if (const YamlNode* n = resolve(index)) read_record_node(*n, out);
  }

  template <typename R>
  void read_record_node(const YamlNode& n, R& out);

  void read_providers(std::size_t index, ProvidersSection& out);

  // A provider entry as a TOML value.
  std::optional<TomlValue> to_value(std::size_t index);

 private:
  // Quoted text stays a string; a plain null is refused; plain scalars then try bool, integer,
  // float and finally string.
  std::optional<TomlValue> scalar_value(const YamlNode& n) {
    if (!n.plain) return TomlValue(n.text);
    if (is_yaml_null(n.text)) {
      fail(n, msg::invalid_type(msg::kUnit, msg::kAnyToml));
      return std::nullopt;
    }
    if (auto b = yaml_bool(n.text)) return TomlValue(*b);
    if (auto i = yaml_integer(n.text)) {
      const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // Integers must fit std::int64_t: up to 2^63-1, or 2^63 when negative, which is exactly the
      // minimum.
      if (i->overflow || i->magnitude > limit + (i->negative ? 1 : 0)) {
        fail(n, "u64 value was too large");
        return std::nullopt;
      }
      // Unsigned negation wraps, e.g. magnitude 5 gives 2^64-5, which converts to -5; magnitude
      // 2^63 converts to the int64 minimum.
      if (i->negative) return TomlValue(static_cast<std::int64_t>(0 - i->magnitude));
      return TomlValue(static_cast<std::int64_t>(i->magnitude));
    }
    if (auto f = yaml_float(n.text)) return TomlValue(*f);
    return TomlValue(n.text);
  }

  // Referenced, so the document outlives the Reader.
  const YamlDocument& doc_;
  std::vector<std::string> path_;
  std::optional<std::string> failure_;
  std::size_t replayed_ = 0;
  // Containers currently entered and not yet left.
  int depth_ = 0;
};

// Offers a record's fields to one key of a mapping; a field key seen twice in
// one mapping fails the document.
class Fields {
 public:
  // One Fields is built per mapping key and offered every field of the record by
  // schema::visit_fields; only the field whose name equals key_ reads the value, and `seen` is
  // shared across all keys of that mapping.
  Fields(Reader& reader, const YamlNode& key_node, std::string_view key, std::string label,
         std::size_t value, std::set<std::string, std::less<>>& seen)
      : reader_(reader),
        key_node_(key_node),
        key_(key),
        label_(std::move(label)),
        value_(value),
        seen_(seen) {}

  template <typename T>
  void text(std::string_view name, T& out) {
    with(name, [&] { reader_.read(value_, out); });
  }
  template <typename T>
  void uint(std::string_view name, T& out, const schema::UintKind& kind) {
    with(name, [&] { reader_.read_uint(value_, out, kind); });
  }
  template <typename T>
  void real(std::string_view name, T& out) {
    with(name, [&] { reader_.read_real(value_, out); });
  }
  void boolean(std::string_view name, bool& out) {
    with(name, [&] { reader_.read_bool(value_, out); });
  }
  template <typename R>
  void record(std::string_view name, R& out) {
    with(name, [&] { reader_.read_record(value_, out); });
  }
  void providers(std::string_view name, ProvidersSection& out) {
    with(name, [&] { reader_.read_providers(value_, out); });
  }

 private:
  template <typename F>
  void with(std::string_view name, F&& read) {
    // Nothing happens after a failure or for a field name other than this key.
    if (reader_.failed() || name != key_) return;
    // A second key naming the same field fails at that key node.
    if (!seen_.emplace(name).second) return reader_.fail(key_node_, msg::duplicate_field(name));
    // The label is pushed so failures inside the value carry this key in their path.
    reader_.push(label_);
    read();
    reader_.pop();
  }

  Reader& reader_;
  const YamlNode& key_node_;
  // Views the key node's text, which lives in the document.
  std::string_view key_;
  std::string label_;
  std::size_t value_;
  std::set<std::string, std::less<>>& seen_;
};

// An empty plain scalar leaves `out` as it is; any other non-mapping fails with the record's name.
template <typename R>
void Reader::read_record_node(const YamlNode& node, R& out) {
  const YamlNode* n = &node;
  if (is_empty_plain(*n)) return;
  if (n->kind != Kind::Mapping) {
    return fail(*n, msg::invalid_type(describe(*n), schema::kRecordName<R>));
  }
  if (!enter(*n)) return;
  std::set<std::string, std::less<>> seen;
  // Mapping children alternate key, value; a trailing unpaired child is skipped by the i + 1
  // bound, and the loop stops at the first failure.
  for (std::size_t i = 0; i + 1 < n->children.size() && !failed(); i += 2) {
    // Alias keys are resolved too, so they count toward the replay limit.
    const YamlNode* key = resolve(n->children[i]);
    if (key == nullptr) break;
    if (key->kind != Kind::Scalar) {
      fail(*key, msg::invalid_type(describe(*key), msg::kFieldIdentifier));
      break;
    }
    Fields fields(*this, *key, key->text, key_label(n->children[i], *key), n->children[i + 1],
                  seen);
    // schema::visit_fields offers each field of R; a key matching none of them reads nothing here.
    schema::visit_fields(fields, out);
  }
  leave();
}

// The section starts empty; `default` names the default provider and must appear once, while every
// other key becomes a TOML value under its name, a repeated provider name overwriting the earlier
// one.
void Reader::read_providers(std::size_t index, ProvidersSection& out) {
  out = ProvidersSection::empty();
  const YamlNode* n = resolve(index);
  if (n == nullptr || is_empty_plain(*n)) return;
  if (n->kind != Kind::Mapping) {
    return fail(*n, msg::invalid_type(describe(*n), schema::kRecordName<ProvidersSection>));
  }
  if (!enter(*n)) return;
  bool seen_default = false;
  for (std::size_t i = 0; i + 1 < n->children.size() && !failed(); i += 2) {
    const YamlNode* key = resolve(n->children[i]);
    if (key == nullptr) break;
    if (key->kind != Kind::Scalar) {
      fail(*key, msg::invalid_type(describe(*key), msg::kFieldIdentifier));
      break;
    }
    // Pushed before the `default` test so the non-default branch, and its failures, carry this
    // key.
    push(key_label(n->children[i], *key));
    if (key->text == "default") {
      pop();
      if (seen_default) {
        fail(*key, msg::duplicate_field("default"));
        break;
      }
      seen_default = true;
      // Re-pushed as the literal "default" so an alias key that resolves to `default` is not shown
      // as "?".
      push("default");
      read(n->children[i + 1], out.default_name);
    } else if (auto value = to_value(n->children[i + 1])) {
      out.entries.insert_or_assign(key->text, std::move(*value));
    }
    pop();
  }
  leave();
}

// Scalars convert directly; sequences become arrays with each index pushed as a path segment, and
// mappings become tables that need text keys, so a plain `1:` key fails while `"1":` is accepted.
std::optional<TomlValue> Reader::to_value(std::size_t index) {
  const YamlNode* n = resolve(index);
  if (n == nullptr) return std::nullopt;
  if (n->kind == Kind::Scalar) return scalar_value(*n);
  if (!enter(*n)) return std::nullopt;
  std::optional<TomlValue> result;
  if (n->kind == Kind::Sequence) {
    TomlValue::Array items;
    for (std::size_t i = 0; i < n->children.size(); ++i) {
      push(std::to_string(i));
      auto item = to_value(n->children[i]);
      pop();
      // A missing item means a failure was recorded.
      if (!item) break;
      items.push_back(std::move(*item));
    }
    if (!failed()) result = TomlValue(std::move(items));
  } else {
    TomlValue::Table table;
    for (std::size_t i = 0; i + 1 < n->children.size() && !failed(); i += 2) {
      const YamlNode* key = resolve(n->children[i]);
      if (key == nullptr) break;
      const bool is_text = key->kind == Kind::Scalar &&
                           (!key->plain || (!is_yaml_null(key->text) && !yaml_bool(key->text) &&
                                            !yaml_integer(key->text) && !yaml_float(key->text)));
      if (!is_text) {
        fail(*key, msg::invalid_type(describe(*key), msg::kString));
        break;
      }
      // A repeated table key fails, unlike repeated provider names, which overwrite.
      if (table.contains(key->text)) {
        fail(*key, fmt::format("duplicate key: `{}`", key->text));
        break;
      }
      push(key_label(n->children[i], *key));
      auto value = to_value(n->children[i + 1]);
      pop();
      if (!value) break;
      table.emplace(key->text, std::move(*value));
    }
    // The table is produced only when every entry converted.
    if (!failed()) result = TomlValue(std::move(table));
  }
  leave();
  return result;
}

}  // namespace

// Parse errors are returned unchanged; a document with no root gives a default configuration;
// otherwise the root is read as the top-level record and the first reading failure is returned.
std::expected<TalvorenConfig, std::string> TalvorenConfig::from_yaml_str(std::string_view text) {
  auto doc = parse_yaml_document(text);
  if (!doc) return std::unexpected(doc.error());
  TalvorenConfig config;
  if (!doc->root) return config;
  Reader reader(*doc);
  reader.read_record(*doc->root, config);
  if (reader.failed()) return std::unexpected(reader.failure());
  return config;
}

}  // namespace talvoren::core
