#include "support/record_reader.hpp"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <vector>

#include "support/secrets.hpp"
#include "support/text.hpp"

namespace talvoren::support::json {
namespace {

using nlohmann::json;

// Long strings are cut in error texts: they end up in log lines and chats.
constexpr std::size_t kShownStringBytes = 64;

// Walks the text for the parser and counts how far it got, so that a failure
// can say where reading stopped.
template <typename Inner>
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(Inner position, std::size_t* consumed)
      : position_(position), consumed_(consumed) {}
  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    ++position_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

 private:
  Inner position_;
  std::size_t* consumed_;
};

// Walks a text held in chunks, letting go of each chunk once past it. The
// parser only moves forward, so every copy but the one it walks with is the
// end, which a default-made iterator stands for.
class ChunkIterator {
 public:
  ChunkIterator() = default;
  explicit ChunkIterator(std::deque<MappedText>* chunks) : chunks_(chunks) { drop_passed(); }
  const char& operator*() const { return chunks_->front()[at_]; }
  ChunkIterator& operator++() {
    ++at_;
    drop_passed();
    return *this;
  }
  bool operator==(const ChunkIterator& other) const { return ended() == other.ended(); }

 private:
  bool ended() const { return !chunks_ || chunks_->empty(); }
  void drop_passed() {
    while (!ended() && at_ == chunks_->front().size()) {
      chunks_->pop_front();
      at_ = 0;
    }
  }

  std::deque<MappedText>* chunks_ = nullptr;
  std::size_t at_ = 0;
};

// The parser's quote of the token it stopped in may end in the middle of a
// character or hold bytes that are no UTF-8 at all.
std::string whole_quote(std::string message, const std::string& token) {
  const auto at = message.rfind("last read: '" + token + "'");
  if (at == std::string::npos) return message;
  return whole_characters(std::move(message), at + std::string_view("last read: '").size(),
                          token.size());
}

// Hands the parser's events to the frames of the open containers.
class EventReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;
  using Kind = Scalar::Kind;

  EventReader(Target root, Secrets secrets) : root_(root), secrets_(secrets) {}

  bool null() { return on_scalar({}); }
  bool boolean(bool value) { return on_scalar({.kind = Kind::Boolean, .integer = value}); }
  bool number_integer(number_integer_t value) {
    return on_scalar({.kind = Kind::Integer, .integer = value});
  }
  bool number_unsigned(number_unsigned_t value) {
    if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return number_integer(static_cast<number_integer_t>(value));
    return on_scalar({.kind = Kind::Unsigned, .unsigned_integer = value});
  }
  bool number_float(number_float_t value, const string_t& text) {
    return on_scalar({.kind = Kind::Float, .floating = value, .text = text});
  }
  bool string(string_t& value) {
    return on_scalar({.kind = Kind::String, .text = std::move(value), .hidden = secrets_});
  }
  bool binary(binary_t&) { return fail("invalid type: byte array"); }

  bool start_object(std::size_t) { return on_open(Container::Object); }
  bool start_array(std::size_t) { return on_open(Container::Array); }
  bool end_object() { return on_close(); }
  bool end_array() { return on_close(); }

  bool key(string_t& name) {
    Frame* top = stack_.back().get();
    return !top || settle(top->key(name), stack_.size() - 1);
  }

  bool parse_error(std::size_t, const std::string& token, const json::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
    std::string_view what = error.what();
    if (const auto bracket = what.find("] "); bracket != std::string_view::npos)
      what.remove_prefix(bracket + 2);
    return fail(whole_quote(std::string(what), token));
  }

  const std::string& message() const { return message_; }

 private:
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  bool on_scalar(Scalar value) {
    if (stack_.empty()) return settle(root_.scalar(value), 0);
    Frame* top = stack_.back().get();
    return !top || settle(top->scalar(value), stack_.size() - 1);
  }

  bool on_open(Container kind) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonNesting))
      return fail("recursion limit exceeded");
    Opened opened = nullptr;
    if (stack_.empty())
      opened = root_.open(kind);
    else if (stack_.back())
      opened = stack_.back()->open(kind);
    if (!opened) {
      if (!settle(std::unexpected(std::move(opened.error())), stack_.size() - 1)) return false;
      opened = nullptr;  // absorbed: the container is skipped
    }
    stack_.push_back(std::move(*opened));
    return true;
  }

  bool on_close() {
    std::unique_ptr<Frame> frame = std::move(stack_.back());
    stack_.pop_back();
    if (!frame) return true;
    if (!settle(frame->close(), stack_.size())) return false;
    if (stack_.empty() || !stack_.back()) return true;
    return settle(stack_.back()->child_closed(), stack_.size() - 1);
  }

  // Whether reading goes on after `status` of the frame at `failing`: a
  // failure ends it unless a frame below takes it.
  bool settle(Status status, std::size_t failing) {
    if (status) return true;
    for (std::size_t index = std::min(failing, stack_.size()); index-- > 0;) {
      if (stack_[index] && stack_[index]->absorb(status.error())) {
        for (std::size_t above = index + 1; above < stack_.size(); ++above) stack_[above].reset();
        return true;
      }
    }
    return fail(std::move(status.error()));
  }

  Target root_;
  Secrets secrets_;
  std::vector<std::unique_ptr<Frame>> stack_;  // null: a container being skipped
  std::string message_;
};

// What the JSON library's tree costs, as its allocations were measured: an
// array's slot (tripled: while an array grows, its old buffer and the new one
// of twice the size are both held), an object member's tree node with its key
// and value, an object's and an array's own allocation, a string's. A key or
// string of more than 15 bytes has its characters apart.
constexpr std::size_t kSlotBytes = 48;
constexpr std::size_t kMemberBytes = 96;
constexpr std::size_t kObjectBytes = 64;
constexpr std::size_t kArrayBytes = 32;
constexpr std::size_t kStringBytes = 48;

std::size_t heap_bytes(const std::string& text) { return text.size() > 15 ? text.size() + 1 : 0; }

std::size_t container_bytes(Container kind) {
  return kind == Container::Object ? kObjectBytes : kArrayBytes;
}

// Counts what a value kept whole costs as it is built; none: no bound.
Status spend(JsonBudget* budget, std::size_t bytes) {
  if (!budget) return {};
  budget->spent += bytes;
  if (budget->spent <= budget->limit) return {};
  return std::unexpected(
      fmt::format("value kept whole would take more than {} bytes of memory", budget->limit));
}

// Builds a JSON value kept whole, one frame per open container.
class JsonFrame final : public Frame {
 public:
  JsonFrame(json& container, JsonBudget* budget) : container_(container), budget_(budget) {}

  Status key(std::string& name) override {
    if (auto spent = spend(budget_, kMemberBytes + heap_bytes(name)); !spent) return spent;
    slot_ = &container_[name];
    return {};
  }
  Status scalar(Scalar& value) override {
    const std::size_t text_bytes =
        value.kind == Scalar::Kind::String ? kStringBytes + heap_bytes(value.text) : 0;
    if (auto spent = spend(budget_, slot_bytes() + text_bytes); !spent) return spent;
    place(value.take_json());
    return {};
  }
  Opened open(Container kind) override {
    if (auto spent = spend(budget_, slot_bytes() + container_bytes(kind)); !spent)
      return std::unexpected(std::move(spent.error()));
    return std::make_unique<JsonFrame>(
        place(kind == Container::Object ? json::object() : json::array()), budget_);
  }

 private:
  // A member's value lives in the member's node, counted with its key.
  std::size_t slot_bytes() const { return container_.is_array() ? kSlotBytes : 0; }

  // A container grows only while it is the innermost open one, so the
  // references its open children hold stay valid.
  json& place(json value) {
    if (container_.is_array()) {
      container_.push_back(std::move(value));
      return container_.back();
    }
    *slot_ = std::move(value);
    return *slot_;
  }

  json& container_;
  JsonBudget* budget_;
  json* slot_ = nullptr;
};

// ---- Plain value types ------------------------------------------------------

template <typename T>
T& at(void* place) {
  return *static_cast<T*>(place);
}

Status wrong(Scalar& value, std::string_view expected) {
  return std::unexpected(type_error(value.describe(), expected));
}

template <const char* Expected>
Opened refuse_container(void*, const void*, Container kind) {
  return std::unexpected(type_error(kind, Expected));
}

constexpr char kBoolean[] = "a boolean";
constexpr char kI64[] = "i64";
constexpr char kU8[] = "u8";
constexpr char kString[] = "a string";

Status bool_scalar(void* place, const void*, Scalar& value) {
  if (value.kind != Scalar::Kind::Boolean) return wrong(value, kBoolean);
  at<bool>(place) = (value.integer != 0);
  return {};
}

Status i64_scalar(void* place, const void*, Scalar& value) {
  if (value.kind != Scalar::Kind::Integer) return wrong(value, kI64);
  at<std::int64_t>(place) = value.integer;
  return {};
}

Status u8_scalar(void* place, const void*, Scalar& value) {
  if (value.kind != Scalar::Kind::Integer) return wrong(value, kU8);
  if (value.integer < 0 || value.integer > 255)
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected {}", value.integer, kU8));
  at<std::uint8_t>(place) = static_cast<std::uint8_t>(value.integer);
  return {};
}

Status string_scalar(void* place, const void*, Scalar& value) {
  if (value.kind != Scalar::Kind::String) return wrong(value, kString);
  at<std::string>(place) = std::move(value.text);
  return {};
}

// Null on an optional place means absent; anything else reads as `Read` does.
template <typename T, Status (*Read)(void*, const void*, Scalar&)>
Status optional_scalar(void* place, const void* detail, Scalar& value) {
  auto& optional = at<std::optional<T>>(place);
  if (value.is_null()) {
    optional.reset();
    return {};
  }
  return Read(&optional.emplace(), detail, value);
}

Status json_scalar(void* place, const void*, Scalar& value) {
  auto& optional = at<std::optional<json>>(place);
  if (value.is_null())
    optional.reset();
  else
    optional = value.take_json();
  return {};
}

Opened json_open(void* place, const void* budget, Container kind) {
  // The budget comes as the target's detail, which other targets only read.
  auto* bound = const_cast<JsonBudget*>(static_cast<const JsonBudget*>(budget));
  if (auto spent = spend(bound, container_bytes(kind)); !spent)
    return std::unexpected(std::move(spent.error()));
  auto& optional = at<std::optional<json>>(place);
  optional = kind == Container::Object ? json::object() : json::array();
  return std::make_unique<JsonFrame>(*optional, bound);
}

constexpr Target::Type kBoolType{bool_scalar, refuse_container<kBoolean>};
constexpr Target::Type kI64Type{i64_scalar, refuse_container<kI64>};
constexpr Target::Type kU8Type{u8_scalar, refuse_container<kU8>};
constexpr Target::Type kStringType{string_scalar, refuse_container<kString>};
constexpr Target::Type kOptionalBoolType{optional_scalar<bool, bool_scalar>,
                                         refuse_container<kBoolean>};
constexpr Target::Type kOptionalI64Type{optional_scalar<std::int64_t, i64_scalar>,
                                        refuse_container<kI64>};
constexpr Target::Type kOptionalStringType{optional_scalar<std::string, string_scalar>,
                                           refuse_container<kString>};
constexpr Target::Type kJsonType{json_scalar, json_open};

}  // namespace

std::string Scalar::describe() const {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", integer != 0 ? "true" : "false");
    case Kind::Integer:
      return fmt::format("integer `{}`", integer);
    case Kind::Unsigned:
      return fmt::format("integer `{}`", unsigned_integer);
    case Kind::Float:
      // A whole number beyond the 64-bit range reaches us as a float.
      if (text.find_first_of(".eE") == std::string::npos) return fmt::format("integer `{}`", text);
      return fmt::format("floating point `{}`", text);
    case Kind::String: {
      // Only as much of the string is read as is shown, and the secrets are
      // hidden in it before the cut: a cut secret would no longer be found.
      const HiddenPrefix start =
          hide_secrets_in_prefix(text, hidden, kShownStringBytes + 3, kShownStringBytes);
      const std::string_view shown = cut_at_boundary(start.text, kShownStringBytes);
      const bool cut = shown.size() < start.text.size() || start.consumed < text.size();
      return "string " +
             json(std::string(shown)).dump(-1, ' ', false, json::error_handler_t::replace) +
             (cut ? "…" : "");
    }
  }
  return "value";
}

nlohmann::json Scalar::take_json() {
  switch (kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Boolean:
      return integer != 0;
    case Kind::Integer:
      return integer;
    case Kind::Unsigned:
      return unsigned_integer;
    case Kind::Float:
      return floating;
    case Kind::String:
      return std::move(text);
  }
  return nullptr;
}

std::string type_error(std::string_view shown, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", shown, expected);
}

std::string type_error(Container found, std::string_view expected) {
  return type_error(found == Container::Object ? "map" : "sequence", expected);
}

Status Frame::key(std::string&) { return {}; }
Status Frame::close() { return {}; }
Status Frame::child_closed() { return {}; }
bool Frame::absorb(std::string&) { return false; }

namespace {

template <typename Inner>
std::expected<void, ReadError> read_between(Inner first, Inner last, Target root, Secrets secrets) {
  std::size_t consumed = 0;
  EventReader reader(root, secrets);
  bool ok = false;
  try {
    ok = json::sax_parse(CountingIterator(first, &consumed), CountingIterator(last, &consumed),
                         &reader, json::input_format_t::json, true);
  } catch (const json::exception& error) {
    // The reader reports through `parse_error`; this only guards against a
    // library that throws anyway.
    return std::unexpected(ReadError{error.what(), consumed});
  }
  if (ok) return {};
  return std::unexpected(ReadError{reader.message(), consumed});
}

}  // namespace

std::expected<void, ReadError> read(std::string_view text, Target root, Secrets secrets) {
  return read_between(text.data(), text.data() + text.size(), root, secrets);
}

std::expected<void, ReadError> read_chunks(std::deque<MappedText> chunks, Target root,
                                           Secrets secrets) {
  return read_between(ChunkIterator(&chunks), ChunkIterator(), root, secrets);
}

Target into(bool& place) { return Target(&place, kBoolType); }
Target into(std::int64_t& place) { return Target(&place, kI64Type); }
Target into(std::string& place) { return Target(&place, kStringType); }
Target into(std::optional<bool>& place) { return Target(&place, kOptionalBoolType); }
Target into(std::optional<std::int64_t>& place) { return Target(&place, kOptionalI64Type); }
Target into(std::optional<std::string>& place) { return Target(&place, kOptionalStringType); }
Target into(std::uint8_t& place) { return Target(&place, kU8Type); }
Target into(std::optional<nlohmann::json>& place) { return Target(&place, kJsonType); }
Target into(std::optional<nlohmann::json>& place, JsonBudget& budget) {
  return Target(&place, kJsonType, &budget);
}

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

}  // namespace talvoren::support::json
