/*
 * Parses JSON text through nlohmann's event reader into a JsonNode tree and reads records from it.
 * TreeBuilder receives each event and places the value under the innermost open container, or as
 * the root. It keeps a pointer stack of open containers bounded by max_depth; its first failure
 * stores a message and stops the reader. parse returns that message or the root. read_record and
 * the read_ functions then check kinds and ranges, building error texts from describe.
 */
#include "platform/strict_json.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "support/text.hpp"

namespace talvoren::platform::json {
namespace {

// Long strings are cut in error texts: they end up in log lines.
constexpr std::size_t kShownStringBytes = 64;

// Builds the tree from the reader's events. The reader itself keeps its own
// nesting on a heap stack, so neither side recurses per level.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return place(JsonNode::null()) != nullptr; }
  bool boolean(bool value) { return place(JsonNode::boolean(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return place(JsonNode::integer(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) {
    // Unsigned values beyond the signed range keep their digits as a Number: 9223372036854775808
    // becomes Number text, which describe still calls an integer.
    if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return place(JsonNode::integer(static_cast<std::int64_t>(value))) != nullptr;
    return place(JsonNode::number(std::to_string(value))) != nullptr;
  }
  // The reader's own text of the literal is kept, not the double, so 1.50 shows as 1.50 in error
  // texts.
  bool number_float(number_float_t, const string_t& text) {
    return place(JsonNode::number(text)) != nullptr;
  }
  bool string(string_t& value) { return place(JsonNode::string(std::move(value))) != nullptr; }
  bool binary(binary_t&) { return fail("invalid type: byte array"); }

  bool start_object(std::size_t) { return open(JsonNode::object()); }
  bool start_array(std::size_t) { return open(JsonNode::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    key_ = std::move(name);
    return true;
  }

  // Only the text after the first "] " is kept, so the message starts at the parse error itself.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    std::string_view what = error.what();
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos)
      what.remove_prefix(bracket + 2);
    return fail(std::string(what));
  }

  const std::string& message() const { return message_; }
  JsonNode take() { return std::move(root_); }

 private:
  // Returning false from any event stops sax_parse, which then returns false; parse hands message_
  // on.
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  // The pending key_ is moved into the member, so a key repeated in one object yields two members.
  // The returned pointer addresses the stored node, which open keeps.
  JsonNode* place(JsonNode value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonNode& parent = *open_.back();
    if (parent.kind() == JsonNode::Kind::Array) {
      parent.items().push_back(std::move(value));
      return &parent.items().back();
    }
    parent.members().emplace_back(std::move(key_), std::move(value));
    return &parent.members().back().second;
  }

  bool open(JsonNode container) {
    // Checked before placing: with max_depth 128 and 128 containers open, the 129th fails, so 128
    // nesting levels pass.
    if (open_.size() >= max_depth_) return fail("recursion limit exceeded");
    // A parent's vectors grow only while it is the innermost open container,
    // so the pointers kept for the open ones stay valid.
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  JsonNode root_ = JsonNode::null();
  std::vector<JsonNode*> open_;
  std::string key_;
  std::string message_;
};

std::string type_error(const JsonNode& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", value.describe(), expected);
}

}  // namespace

JsonNode JsonNode::boolean(bool value) {
  JsonNode node(Kind::Boolean);
  // A boolean lives in integer_ as 1 or 0; as_boolean tests it against zero.
  node.integer_ = value ? 1 : 0;
  return node;
}

JsonNode JsonNode::integer(std::int64_t value) {
  JsonNode node(Kind::Integer);
  node.integer_ = value;
  return node;
}

JsonNode JsonNode::number(std::string text) {
  JsonNode node(Kind::Number);
  node.text_ = std::move(text);
  return node;
}

JsonNode JsonNode::string(std::string text) {
  JsonNode node(Kind::String);
  node.text_ = std::move(text);
  return node;
}

std::string JsonNode::describe() const {
  switch (kind_) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", as_boolean() ? "true" : "false");
    case Kind::Integer:
      return fmt::format("integer `{}`", integer_);
    case Kind::Number:
      // A Number without '.', 'e' or 'E' came from an integer beyond the signed range, so it is
      // still called an integer.
      if (text_.find_first_of(".eE") == std::string::npos)
        return fmt::format("integer `{}`", text_);
      return fmt::format("floating point `{}`", text_);
    case Kind::String: {
      // At most kShownStringBytes bytes are shown, JSON-quoted with invalid UTF-8 replaced, and an
      // ellipsis marks a cut.
      const std::string_view shown = support::cut_at_boundary(text_, kShownStringBytes);
      return "string " +
             nlohmann::json(std::string(shown))
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
             (shown.size() < text_.size() ? "…" : "");
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

std::expected<JsonNode, std::string> parse(std::string_view text, std::size_t max_depth) {
  TreeBuilder builder(max_depth);
  // Strict mode makes text after the single value, other than white space, a parse error.
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                            nlohmann::json::input_format_t::json, true);
  if (!ok) return std::unexpected(builder.message());
  return builder.take();
}

ReadResult read_record(const JsonNode& value, std::string_view record,
                       std::span<const Field> fields,
                       const std::function<ReadResult(std::size_t, const JsonNode&)>& on_field) {
  if (value.kind() != JsonNode::Kind::Object)
    return std::unexpected(type_error(value, fmt::format("struct {}", record)));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : value.members()) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != key) ++index;
    // An unknown key is skipped with its whole subtree, and its repeats are not checked.
    if (index == fields.size()) continue;
    if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", key));
    seen[index] = true;
    if (auto read = on_field(index, member); !read) return read;
  }
  // Required fields are checked only after every member, so a duplicate or an on_field error is
  // reported first.
  for (std::size_t index = 0; index < fields.size(); ++index)
    if (fields[index].required && !seen[index])
      return std::unexpected(fmt::format("missing field `{}`", fields[index].name));
  return {};
}

std::expected<bool, std::string> read_bool(const JsonNode& value) {
  if (value.kind() != JsonNode::Kind::Boolean)
    return std::unexpected(type_error(value, "a boolean"));
  return value.as_boolean();
}

std::expected<std::int64_t, std::string> read_i64(const JsonNode& value) {
  return read_integer_in(value, std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(), "i64");
}

std::expected<std::int64_t, std::string> read_integer_in(const JsonNode& value, std::int64_t min,
                                                         std::int64_t max,
                                                         std::string_view expected) {
  // A Number (a fraction, an exponent, or beyond 64 bits) fails here as a type error, not a range
  // error.
  if (value.kind() != JsonNode::Kind::Integer) return std::unexpected(type_error(value, expected));
  // With min 0, max 255 and expected u8, 300 gives "invalid value: integer `300`, expected u8".
  if (value.as_integer() < min || value.as_integer() > max)
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {}", value.as_integer(), expected));
  return value.as_integer();
}

std::expected<std::string, std::string> read_string(const JsonNode& value) {
  if (value.kind() != JsonNode::Kind::String) return std::unexpected(type_error(value, "a string"));
  return value.text();
}

}  // namespace talvoren::platform::json
