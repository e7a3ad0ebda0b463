/*
 * Implements key lookup in a `TomlValue` that holds a table.
 */
#include "core/toml_value.hpp"

namespace talvoren::core {

// Null for a value that is not a table or lacks `key`.
const TomlValue* TomlValue::find(std::string_view key) const {
  const auto* table = as<Table>();
  if (table == nullptr) return nullptr;
  auto it = table->find(std::string(key));
  return it == table->end() ? nullptr : &it->second;
}

}  // namespace talvoren::core
