// Lenient reading of a peer's list of records, where one bad element must
// not cost the others: each element is read strictly as a record (with
// support/record_reader.hpp) and handed on as soon as it ends, as the record
// or as why it is none, with the id it names either way. A failure anywhere
// inside an element is absorbed by that element's frame; the rest of the
// element is then only watched for its id. The list fails the read only as
// a whole: not JSON, not an array, nested too deep. Safe from any thread; a
// read touches only what it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/record_reader.hpp"

namespace talvoren::support::json {

// A list whose elements are read one by one as records `T`: an element that
// is none does not stop the reading but is handed on with why, and with the
// id it names (the value of its own key `id_key` when that is an `Id`), if
// any. Of the elements that name no id, only the first `max_unnamed` are
// handed on, and no error text is made for the rest: a list of millions of
// bare numbers costs no more than reading it. `list` must outlive the read.
template <typename T, typename Id>
struct EntryList {
  using Sink = std::function<void(std::expected<T, std::string>&&, std::optional<Id>&&)>;

  const RecordSpec<T>& spec;
  std::string_view id_key;
  const Sink& on_entry;
  std::size_t max_unnamed;
};

template <typename T, typename Id>
class EntryListFrame;

namespace detail {

template <typename Id>
std::optional<Id> id_in(const Scalar& value) {
  if constexpr (std::is_same_v<Id, std::int64_t>) {
    if (value.kind == Scalar::Kind::Integer) return value.integer;
  } else {
    static_assert(std::is_same_v<Id, std::string>, "an id is an integer or a string");
    if (value.kind == Scalar::Kind::String) return value.text;
  }
  return std::nullopt;
}

// One element that is an object: read strictly as a `T`, while its own id is
// also watched for, so that an element that fails still tells which one it
// was.
template <typename T, typename Id>
class EntryFrame final : public Frame {
 public:
  explicit EntryFrame(EntryListFrame<T, Id>& list) : list_(list), strict_(record_, list.spec()) {}

  Status key(std::string& name) override {
    at_id_ = name == list_.id_key();
    if (!failed_) keep(strict_.key(name));
    return {};
  }
  Status scalar(Scalar& value) override {
    if (at_id_ && !id_) id_ = id_in<Id>(value);
    if (!failed_) keep(strict_.scalar(value));
    return {};
  }
  Opened open(Container kind) override {
    if (failed_) return nullptr;
    Opened opened = strict_.open(kind);
    if (opened) return opened;
    keep(std::unexpected(std::move(opened.error())));
    return nullptr;
  }
  bool absorb(std::string& error) override {
    keep(std::unexpected(std::move(error)));
    return true;
  }
  Status close() override {
    if (!id_ && !list_.wants_unnamed()) return {};
    if (!failed_) keep(strict_.close());
    if (failed_)
      list_.hand(std::unexpected(std::move(error_)), std::move(id_));
    else
      list_.hand(std::move(record_), std::move(id_));
    return {};
  }

 private:
  void keep(Status status) {
    if (status || failed_) return;
    failed_ = true;
    error_ = std::move(status.error());
  }

  EntryListFrame<T, Id>& list_;
  T record_{};
  RecordFrame<T> strict_;
  bool at_id_ = false;
  std::optional<Id> id_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace detail

// Reads the elements of an `EntryList`: each goes on as an entry, whatever
// it is.
template <typename T, typename Id>
class EntryListFrame final : public Frame {
 public:
  explicit EntryListFrame(const EntryList<T, Id>& list)
      : list_(list), unnamed_left_(list.max_unnamed) {}

  Status scalar(Scalar& value) override {
    unnamed([&] { return type_error(value.describe(), expected()); });
    return {};
  }
  Opened open(Container kind) override {
    if (kind == Container::Object) return std::make_unique<detail::EntryFrame<T, Id>>(*this);
    unnamed([&] { return type_error(kind, expected()); });
    return nullptr;
  }

  const RecordSpec<T>& spec() const { return list_.spec; }
  std::string_view id_key() const { return list_.id_key; }
  bool wants_unnamed() const { return unnamed_left_ > 0; }
  // An entry that names no id is handed only while `wants_unnamed()`.
  void hand(std::expected<T, std::string>&& record, std::optional<Id>&& id) {
    if (!id) --unnamed_left_;
    list_.on_entry(std::move(record), std::move(id));
  }

 private:
  std::string expected() const { return "struct " + std::string(list_.spec.name); }
  // `error` is made only when the element is handed on.
  template <typename MakeError>
  void unnamed(MakeError&& error) {
    if (wants_unnamed()) hand(std::unexpected(error()), std::nullopt);
  }

  const EntryList<T, Id>& list_;
  std::size_t unnamed_left_;
};

namespace detail {

template <typename T, typename Id>
Opened entry_list_open(void*, const void* list, Container kind) {
  if (kind != Container::Array) return std::unexpected(type_error(kind, "a sequence"));
  return std::make_unique<EntryListFrame<T, Id>>(*static_cast<const EntryList<T, Id>*>(list));
}

inline Status entry_list_scalar(void*, const void*, Scalar& value) {
  return std::unexpected(type_error(value.describe(), "a sequence"));
}

template <typename T, typename Id>
inline constexpr Target::Type kEntryListType{entry_list_scalar, entry_list_open<T, Id>};

}  // namespace detail

// An array read as `list`; anything else fails the read.
template <typename T, typename Id>
Target each(const EntryList<T, Id>& list) {
  return Target(nullptr, detail::kEntryListType<T, Id>, &list);
}

}  // namespace talvoren::support::json
