// The shape of a configuration record as a value at run time: its field
// names in declared order and, for a field that is itself a record, that
// record's shape. Built once per record from the schema's field lists; lets a
// scan of the raw text know which element of a positional (array) record is
// which field. Read-only after its first use; safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/config_schema.hpp"
#include "core/credential_key.hpp"

namespace talvoren::core {

struct RecordShape {
  struct Field {
    std::string_view name;
    const RecordShape* record = nullptr;  // null for a field that is no record
  };
  std::vector<Field> fields;
  // Some field, or some field of a record below, is a credential.
  bool holds_credential = false;

  const Field* named(std::string_view name) const {
    for (const auto& field : fields) {
      if (field.name == name) return &field;
    }
    return nullptr;
  }
  const Field* at(std::size_t index) const {
    return index < fields.size() ? &fields[index] : nullptr;
  }
};

template <typename R>
const RecordShape& record_shape();

namespace shape_detail {

// A schema visitor that writes down the fields it is offered.
struct Collector {
  RecordShape& shape;

  void add(std::string_view name, const RecordShape* record = nullptr) {
    shape.fields.push_back({name, record});
    shape.holds_credential = shape.holds_credential || is_credential_key(name) ||
                             (record != nullptr && record->holds_credential);
  }
  template <typename T>
  void text(std::string_view name, T&) {
    add(name);
  }
  template <typename T>
  void uint(std::string_view name, T&, const schema::UintKind&) {
    add(name);
  }
  template <typename T>
  void real(std::string_view name, T&) {
    add(name);
  }
  void boolean(std::string_view name, bool&) { add(name); }
  template <typename R>
  void record(std::string_view name, R&) {
    add(name, &record_shape<typename schema::Unwrap<R>::type>());
  }
  // Its entries are any values under any names: no shape to follow.
  void providers(std::string_view name, ProvidersSection&) { add(name); }
};

}  // namespace shape_detail

template <typename R>
const RecordShape& record_shape() {
  static const RecordShape shape = [] {
    RecordShape built;
    R record{};
    shape_detail::Collector collector{built};
    schema::visit_fields(collector, record);
    return built;
  }();
  return shape;
}

}  // namespace talvoren::core
