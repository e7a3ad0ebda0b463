#include "browser/daemon_response.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <vector>

#include "support/text.hpp"

namespace talvoren::browser {
namespace {

using nlohmann::json;

// Walks the reply text for the JSON reader and remembers how far reading got,
// so that every failure can name the line and column where it stopped.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* position, std::size_t* consumed)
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
  const char* position_;
  std::size_t* consumed_;
};

// Builds a JSON value from reader events (the reply's `data`).
class ValueBuilder {
 public:
  void value(json v) { place(std::move(v)); }
  void key(const std::string& name) { slot_ = &(*open_.back())[name]; }
  void open(json container) { open_.push_back(place(std::move(container))); }
  void close() { open_.pop_back(); }
  json take() { return std::move(root_); }

 private:
  json* place(json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  json root_;
  std::vector<json*> open_;  // a parent never grows while its child is open
  json* slot_ = nullptr;
};

// Deeper nesting than this fails the read: printing or copying a value walks
// it recursively, so a hostile reply could otherwise overflow the stack.
constexpr int kMaxNesting = 128;

// The reader's events, checked against the reply record: one object, known
// keys once each with the right type, unknown keys skipped whole.
class ReplyReader {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return scalar(json(nullptr), "null"); }
  bool boolean(bool value) {
    return scalar(json(value), fmt::format("boolean `{}`", value ? "true" : "false"));
  }
  bool number_integer(number_integer_t value) {
    return scalar(json(value), fmt::format("integer `{}`", value));
  }
  bool number_unsigned(number_unsigned_t value) {
    return scalar(json(value), fmt::format("integer `{}`", value));
  }
  bool number_float(number_float_t value, const string_t& text) {
    return scalar(json(value), fmt::format("floating point `{}`", text));
  }
  bool string(string_t& value) {
    const std::string shown = json(value).dump(-1, ' ', false, json::error_handler_t::replace);
    return scalar(json(std::move(value)), "string " + shown);
  }
  bool binary(binary_t&) { return fail("invalid type: byte array"); }

  bool start_object(std::size_t) { return open(json::object(), "map"); }
  bool start_array(std::size_t) { return open(json::array(), "sequence"); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (depth_ > 1) {
      if (slot_ == Slot::Data) data_.key(name);
      return true;
    }
    slot_ = slot_for(name);
    if (slot_ == Slot::Skip) return true;
    bool& seen = seen_[static_cast<std::size_t>(slot_)];
    if (seen) return fail(fmt::format("duplicate field `{}`", name));
    seen = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const json::exception& error) {
    message_ = reader_message(error.what());
    return false;
  }

  const std::string& message() const { return message_; }
  DaemonResponse take() { return std::move(reply_); }

 private:
  enum class Slot { Id, Success, Data, Error, Skip };

  static Slot slot_for(std::string_view name) {
    if (name == "id") return Slot::Id;
    if (name == "success") return Slot::Success;
    if (name == "data") return Slot::Data;
    if (name == "error") return Slot::Error;
    return Slot::Skip;
  }

  // nlohmann's text is "[json.exception.parse_error.101] parse error at line
  // 1, column 2: <what went wrong>"; the position is added back in our own form.
  static std::string reader_message(std::string_view what) {
    const auto column = what.find("column ");
    const auto colon = what.find(": ", column == std::string_view::npos ? 0 : column);
    if (colon == std::string_view::npos) return std::string(what);
    return std::string(what.substr(colon + 2));
  }

  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }

  bool scalar(json value, const std::string& shown) {
    if (depth_ == 0)
      return fail(fmt::format("invalid type: {}, expected struct DaemonResponse", shown));
    if (depth_ > 1) {
      if (slot_ == Slot::Data) data_.value(std::move(value));
      return true;
    }
    switch (slot_) {
      case Slot::Id:
        if (!value.is_string())
          return fail(fmt::format("invalid type: {}, expected a string", shown));
        reply_.id = value.get<std::string>();
        break;
      case Slot::Success:
        if (!value.is_boolean())
          return fail(fmt::format("invalid type: {}, expected a boolean", shown));
        reply_.success = value.get<bool>();
        break;
      case Slot::Data:
        if (!value.is_null()) reply_.data = std::move(value);
        break;
      case Slot::Error:
        if (value.is_string())
          reply_.error = value.get<std::string>();
        else if (!value.is_null())
          return fail(fmt::format("invalid type: {}, expected a string", shown));
        break;
      case Slot::Skip:
        break;
    }
    return true;
  }

  bool open(json container, std::string_view shown) {
    if (depth_ == 0) {
      if (!container.is_object())
        return fail(fmt::format("invalid type: {}, expected struct DaemonResponse", shown));
      depth_ = 1;
      return true;
    }
    if (depth_ == 1 && slot_ != Slot::Data && slot_ != Slot::Skip) {
      const char* expected = slot_ == Slot::Success ? "a boolean" : "a string";
      return fail(fmt::format("invalid type: {}, expected {}", shown, expected));
    }
    if (depth_ >= kMaxNesting) return fail("recursion limit exceeded");
    if (slot_ == Slot::Data) data_.open(std::move(container));
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 0) {
      if (!seen_[static_cast<std::size_t>(Slot::Id)]) return fail("missing field `id`");
      if (!seen_[static_cast<std::size_t>(Slot::Success)]) return fail("missing field `success`");
      return true;
    }
    if (slot_ == Slot::Data) {
      data_.close();
      if (depth_ == 1) reply_.data = data_.take();
    }
    return true;
  }

  int depth_ = 0;  // 1 inside the reply object, more inside its values
  Slot slot_ = Slot::Skip;
  std::array<bool, 4> seen_{};
  ValueBuilder data_;
  DaemonResponse reply_;
  std::string message_;
};

std::string position_text(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  const std::string_view read = text.substr(0, consumed);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  const auto last_break = read.rfind('\n');
  const std::size_t column =
      last_break == std::string_view::npos ? consumed : consumed - last_break - 1;
  return fmt::format("at line {} column {}", line, column);
}

// How much of a bad reply its error shows. The error becomes a tool's result,
// which goes to the model: a daemon that sent megabytes of garbage should not
// send them on, while any reply a person would read still shows whole.
constexpr std::size_t kShownPayloadBytes = 256 * 1024;

std::string shown_payload(std::string_view payload) {
  const std::string_view shown = support::cut_at_boundary(payload, kShownPayloadBytes);
  return shown.size() < payload.size() ? std::string(shown) + "…" : std::string(shown);
}

}  // namespace

std::expected<DaemonResponse, BrowserError> DaemonResponse::parse(std::string_view line) {
  const std::string_view payload = support::trim(line);
  std::size_t consumed = 0;
  ReplyReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(CountingIterator(payload.data(), &consumed),
                         CountingIterator(payload.data() + payload.size(), &consumed), &reader);
  } catch (const json::exception& error) {
    // The reader reports through `parse_error`; this only guards against a
    // library that throws anyway.
    return std::unexpected(
        BrowserError::daemon(fmt::format("Parse: {} — payload: {}", error.what(), shown_payload(payload))));
  }
  if (ok) return reader.take();
  return std::unexpected(BrowserError::daemon(fmt::format(
      "Parse: {} {} — payload: {}", reader.message(), position_text(payload, consumed),
      shown_payload(payload))));
}

std::string DaemonResponse::debug_text() const {
  const auto dump = [](const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  return fmt::format("DaemonResponse {{ id: {}, success: {}, data: {}, error: {} }}",
                     dump(json(id)), success, data ? dump(*data) : "absent",
                     error ? dump(json(*error)) : "absent");
}

}  // namespace talvoren::browser
