// Strict reading of chat-API records from JSON text. The text is first read
// into a `JsonNode` tree that keeps every member of an object in order, a
// repeated key included (nlohmann's own objects keep only the last), with the
// nesting bounded before anything is built. Record readers then walk the tree
// field by field: known keys once each with the right type, unknown keys
// skipped whole, required keys present, null on an optional key meaning absent.
// Error texts are plain strings, e.g. "missing field `id`".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoren::platform::json {

class JsonNode {
 public:
  // `Integer` fits a signed 64-bit value; every other number (a fraction, an
  // exponent, out of range) is a `Number` and keeps its text.
  enum class Kind { Null, Boolean, Integer, Number, String, Array, Object };

  using Member = std::pair<std::string, JsonNode>;

  static JsonNode null() { return JsonNode(Kind::Null); }
  static JsonNode boolean(bool value);
  static JsonNode integer(std::int64_t value);
  static JsonNode number(std::string text);
  static JsonNode string(std::string text);
  static JsonNode array() { return JsonNode(Kind::Array); }
  static JsonNode object() { return JsonNode(Kind::Object); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool as_boolean() const { return integer_ != 0; }
  std::int64_t as_integer() const { return integer_; }
  const std::string& text() const { return text_; }  // a string's value or a number's text
  const std::vector<JsonNode>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  std::vector<JsonNode>& items() { return items_; }
  std::vector<Member>& members() { return members_; }

  // How the value shows in a type error: "string \"x\"", "integer `5`", "map", ...
  std::string describe() const;

 private:
  explicit JsonNode(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::int64_t integer_ = 0;
  std::string text_;
  std::vector<JsonNode> items_;
  std::vector<Member> members_;
};

// Nesting deeper than this fails the read, so a hostile reply cannot make the
// tree (whose destruction recurses) deep enough to overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Reads exactly one JSON value (white space around it allowed).
std::expected<JsonNode, std::string> parse(std::string_view text,
                                           std::size_t max_depth = kMaxJsonDepth);

using ReadResult = std::expected<void, std::string>;

// One key of a record.
struct Field {
  std::string_view name;
  bool required = false;
};

// Reads `value` as the record `record` (named in type errors): each member
// whose key is in `fields` is handed to `on_field` with the field's index, in
// the order given; other members are skipped. Fails with "duplicate field
// `{}`" on a known key's second occurrence, with the first error `on_field`
// returns, and at the end with "missing field `{}`" for the first required
// field (in `fields` order) that did not occur.
ReadResult read_record(const JsonNode& value, std::string_view record,
                       std::span<const Field> fields,
                       const std::function<ReadResult(std::size_t, const JsonNode&)>& on_field);

std::expected<bool, std::string> read_bool(const JsonNode& value);
std::expected<std::int64_t, std::string> read_i64(const JsonNode& value);
// An integer within [min, max]; `expected` names the type in the error text
// ("u8" for 0 to 255).
std::expected<std::int64_t, std::string> read_integer_in(const JsonNode& value, std::int64_t min,
                                                         std::int64_t max,
                                                         std::string_view expected);
std::expected<std::string, std::string> read_string(const JsonNode& value);

// Null means absent; anything else goes to `read`.
template <typename Read>
auto read_optional(const JsonNode& value, Read read)
    -> std::expected<std::optional<typename decltype(read(value))::value_type>, std::string> {
  using T = typename decltype(read(value))::value_type;
  if (value.is_null()) return std::optional<T>();
  auto read_value = read(value);
  if (!read_value) return std::unexpected(std::move(read_value.error()));
  return std::optional<T>(std::move(*read_value));
}

// Reads every element in order; the first element that fails fails the whole.
template <typename Read>
auto read_array(const JsonNode& value, Read read)
    -> std::expected<std::vector<typename decltype(read(value))::value_type>, std::string> {
  using T = typename decltype(read(value))::value_type;
  if (value.kind() != JsonNode::Kind::Array)
    return std::unexpected("invalid type: " + value.describe() + ", expected a sequence");
  std::vector<T> out;
  out.reserve(value.items().size());
  for (const JsonNode& item : value.items()) {
    auto read_item = read(item);
    if (!read_item) return std::unexpected(std::move(read_item.error()));
    out.push_back(std::move(*read_item));
  }
  return out;
}

// Stores the outcome of a value reader into `slot`, for use inside `on_field`.
template <typename T, typename E>
ReadResult assign(T& slot, std::expected<E, std::string> read_value) {
  if (!read_value) return std::unexpected(std::move(read_value.error()));
  slot = std::move(*read_value);
  return {};
}

}  // namespace talvoren::platform::json
