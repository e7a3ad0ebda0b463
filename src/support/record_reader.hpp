// Strict reading of records from a peer's JSON text, straight from the
// parser's events: no tree of the whole text is ever built, so reading costs
// memory for what the records keep, not for how many values the text holds.
// Each open container has one `Frame` on a heap stack (containers that no
// frame wants are skipped by counting), so neither side recurses per level.
//
// Here are the reader (`read`, `read_chunks`), the frames and targets it
// drives, the targets for plain values and for a value kept whole (its cost
// bounded by a `JsonBudget`), and records described by a table of fields:
// known keys once each with the right type, unknown keys skipped whole,
// required keys present, null on an optional key meaning absent. A value
// that cannot be what its place expects fails the read at once, unless a
// frame below absorbs the failure: a list read leniently, element by element
// (support/entry_list.hpp), goes on that way past an element that is no
// record. Error texts are plain strings, e.g. "missing field `id`" or
// "invalid type: null, expected a string". Safe from any thread; a read
// touches only what it is given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "support/bounded_json.hpp"
#include "support/mapped_text.hpp"

namespace talvoren::support::json {

using Status = std::expected<void, std::string>;
// Texts that no error of a read may show, such as the token the request
// carried: the peer may echo it in any value.
using Secrets = std::span<const std::string_view>;

// One JSON scalar as the parser hands it over.
struct Scalar {
  // `Integer` fits a signed 64-bit value; `Unsigned` is a larger whole number.
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String };

  Kind kind = Kind::Null;
  std::int64_t integer = 0;  // a boolean's too, as 0 or 1
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string text{};  // a string's value or a float's text
  Secrets hidden{};    // shown by no type error; must outlive the scalar

  bool is_null() const { return kind == Kind::Null; }
  // How the value shows in a type error: "string \"x\"", "integer `5`", ...
  // (a long string cut short, its secrets hidden before the cut).
  std::string describe() const;
  // The value as a JSON value (the string moved out).
  nlohmann::json take_json();
};

enum class Container { Object, Array };

// "invalid type: {shown}, expected {expected}".
std::string type_error(std::string_view shown, std::string_view expected);
// A container where a value of another kind was expected.
std::string type_error(Container found, std::string_view expected);

class Frame;
// The frame that reads an opened container; null to skip the container whole.
using Opened = std::expected<std::unique_ptr<Frame>, std::string>;

// Reads the values directly inside one open object or array. A frame may
// build into a place its parent handed it; it lives until its container ends.
class Frame {
 public:
  virtual ~Frame() = default;
  // Objects only: the key of the member whose value comes next.
  virtual Status key(std::string& name);
  // The next value inside is a scalar.
  virtual Status scalar(Scalar& value) = 0;
  // The next value inside is a container.
  virtual Opened open(Container kind) = 0;
  // This frame's container has ended.
  virtual Status close();
  // A container inside that had a frame has ended, and its frame closed well.
  virtual Status child_closed();
  // A frame above this one failed with `error`. A frame that reads its
  // contents leniently returns true to go on: the containers above it are
  // then skipped, and only this frame hears of the rest of its container.
  virtual bool absorb(std::string& error);
};

// Where one value goes and how it is read there: a place and the functions
// that read a scalar into it or open a frame for a container in it.
class Target {
 public:
  struct Type {
    Status (*scalar)(void* place, const void* detail, Scalar& value);
    Opened (*open)(void* place, const void* detail, Container kind);
  };

  Target(void* place, const Type& type, const void* detail = nullptr)
      : place_(place), type_(&type), detail_(detail) {}
  Status scalar(Scalar& value) const { return type_->scalar(place_, detail_, value); }
  Opened open(Container kind) const { return type_->open(place_, detail_, kind); }

 private:
  void* place_;
  const Type* type_;
  const void* detail_;
};

// Why a read failed and how many bytes of the text the parser had taken.
struct ReadError {
  std::string message;
  std::size_t offset = 0;
};

// Reads exactly one JSON value (white space around it allowed) into `root`;
// arrays and objects nested deeper than `kMaxJsonNesting` fail the read with
// "recursion limit exceeded". A syntax error gives the parser's text ("parse
// error at line 1, column 2: ..."), its quote of what it last read ending on
// a whole character.
std::expected<void, ReadError> read(std::string_view text, Target root, Secrets secrets = {});
// The same for a text held in chunks, read in turn: each chunk is let go as
// soon as the parser has passed it, so that a large text is not held whole
// beside the parser's own copies of the token it reads.
std::expected<void, ReadError> read_chunks(std::deque<MappedText> chunks, Target root,
                                           Secrets secrets = {});

// ---- Targets for plain values ---------------------------------------------

// "a boolean", "i64", "a string"; null on an optional place means absent.
Target into(bool& place);
Target into(std::int64_t& place);
Target into(std::string& place);
Target into(std::optional<bool>& place);
Target into(std::optional<std::int64_t>& place);
Target into(std::optional<std::string>& place);
// An integer 0 to 255 ("u8").
Target into(std::uint8_t& place);
// Any JSON value, kept whole; null means absent.
Target into(std::optional<nlohmann::json>& place);

// What a JSON value kept whole may cost in memory, and has cost so far: the
// library's tree costs many times the text for small values (20 times for
// an array of empty objects), so it is counted as it is built.
struct JsonBudget {
  std::size_t limit;
  std::size_t spent = 0;
};
// The same, failing the read with "value kept whole would take more than
// {limit} bytes of memory" as soon as the tree would cost more. `budget`
// must outlive the read.
Target into(std::optional<nlohmann::json>& place, JsonBudget& budget);

// ---- Records ----------------------------------------------------------------

// One key of a record `T`: its name, whether the record must hold it, and
// the place its value goes (a capture-less function, or `member<...>`).
template <typename T>
struct Field {
  std::string_view name;
  bool required;
  Target (*place)(T& record);
};

// A record type: its name in type errors ("struct {name}") and its fields.
template <typename T>
struct RecordSpec {
  // The fields seen in one record are kept as bits of one 64-bit word.
  template <std::size_t N>
  constexpr RecordSpec(std::string_view record_name, const Field<T> (&record_fields)[N])
      : name(record_name), fields(record_fields) {
    static_assert(N <= 64, "a record has at most 64 fields");
  }

  std::string_view name;
  std::span<const Field<T>> fields;
};

std::string duplicate_field(std::string_view name);
std::string missing_field(std::string_view name);

// Reads one object as a record `T`: known keys once each, unknown keys
// skipped whole, required keys present.
template <typename T>
class RecordFrame final : public Frame {
 public:
  RecordFrame(T& record, const RecordSpec<T>& spec) : record_(record), spec_(spec) {}

  Status key(std::string& name) override {
    const auto found = std::ranges::find(spec_.fields, std::string_view(name), &Field<T>::name);
    current_ = found == spec_.fields.end() ? nullptr : &*found;
    if (!current_) return {};
    const std::uint64_t bit = std::uint64_t{1} << (found - spec_.fields.begin());
    if (seen_ & bit) return std::unexpected(duplicate_field(name));
    seen_ |= bit;
    return {};
  }
  Status scalar(Scalar& value) override {
    return current_ ? current_->place(record_).scalar(value) : Status();
  }
  Opened open(Container kind) override {
    if (!current_) return nullptr;
    return current_->place(record_).open(kind);
  }
  Status close() override {
    for (std::size_t index = 0; index < spec_.fields.size(); ++index)
      if (spec_.fields[index].required && !(seen_ >> index & 1))
        return std::unexpected(missing_field(spec_.fields[index].name));
    return {};
  }

 private:
  T& record_;
  const RecordSpec<T>& spec_;
  const Field<T>* current_ = nullptr;
  std::uint64_t seen_ = 0;
};

namespace detail {

template <typename T>
Status record_scalar(void*, const void* spec, Scalar& value) {
  const auto& record = *static_cast<const RecordSpec<T>*>(spec);
  return std::unexpected(type_error(value.describe(), "struct " + std::string(record.name)));
}

template <typename T>
Opened record_open(void* place, const void* spec, Container kind) {
  const auto& record = *static_cast<const RecordSpec<T>*>(spec);
  if (kind != Container::Object)
    return std::unexpected(type_error(kind, "struct " + std::string(record.name)));
  return std::make_unique<RecordFrame<T>>(*static_cast<T*>(place), record);
}

template <typename T>
Status optional_record_scalar(void* place, const void* spec, Scalar& value) {
  if (!value.is_null()) return record_scalar<T>(nullptr, spec, value);
  static_cast<std::optional<T>*>(place)->reset();
  return {};
}

template <typename T>
Opened optional_record_open(void* place, const void* spec, Container kind) {
  return record_open<T>(&static_cast<std::optional<T>*>(place)->emplace(), spec, kind);
}

template <typename T>
inline constexpr Target::Type kRecordType{record_scalar<T>, record_open<T>};
template <typename T>
inline constexpr Target::Type kOptionalRecordType{optional_record_scalar<T>,
                                                  optional_record_open<T>};

}  // namespace detail

// A record kept in `place`, or absent when the value is null.
template <typename T>
Target into(T& place, const RecordSpec<T>& spec) {
  return Target(&place, detail::kRecordType<T>, &spec);
}
template <typename T>
Target into(std::optional<T>& place, const RecordSpec<T>& spec) {
  return Target(&place, detail::kOptionalRecordType<T>, &spec);
}

// The place of a field that is a member: `member<&T::id>`, or
// `member<&T::author, kUser>` for a record inside the record.
template <auto Member, typename T>
Target member(T& record) {
  return into(record.*Member);
}
template <auto Member, const auto& Spec, typename T>
Target member(T& record) {
  return into(record.*Member, Spec);
}

}  // namespace talvoren::support::json
