// A dynamic TOML value: text, signed 64-bit integer, float, boolean,
// date-time, array or table, nested to any depth. Provider tables of the
// configuration are kept in this form. A plain value; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvoren::core {

// A TOML date, time or date-time, kept as the text TOML writes for it.
struct TomlDateTime {
  std::string text;
  bool operator==(const TomlDateTime&) const = default;
};

class TomlValue {
 public:
  using Array = std::vector<TomlValue>;
  using Table = std::map<std::string, TomlValue>;
  using Storage = std::variant<std::string, std::int64_t, double, bool, TomlDateTime, Array, Table>;

  TomlValue() : storage_(Table{}) {}
  TomlValue(std::string text) : storage_(std::move(text)) {}
  TomlValue(const char* text) : storage_(std::string(text)) {}
  TomlValue(std::int64_t number) : storage_(number) {}
  TomlValue(double number) : storage_(number) {}
  TomlValue(bool flag) : storage_(flag) {}
  TomlValue(TomlDateTime when) : storage_(std::move(when)) {}
  TomlValue(Array items) : storage_(std::move(items)) {}
  TomlValue(Table table) : storage_(std::move(table)) {}

  const Storage& storage() const { return storage_; }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&storage_);
  }
  // The value under `key` when this is a table that has it.
  const TomlValue* find(std::string_view key) const;

  bool operator==(const TomlValue& other) const { return storage_ == other.storage_; }

 private:
  Storage storage_;
};

}  // namespace talvoren::core
