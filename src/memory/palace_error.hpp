// The memory store's error: an I/O failure, a missing item or a record that
// cannot be (de)serialised, each with its display text. A plain value.
#pragma once

#include <string>
#include <system_error>

namespace talvoren::memory {

class PalaceError {
 public:
  enum class Kind { Io, NotFound, Serialization };

  static PalaceError io(std::error_code code);
  static PalaceError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static PalaceError serialization(std::string text) {
    return {Kind::Serialization, std::move(text)};
  }

  Kind kind() const { return kind_; }
  // The carried text (for Io, the operating system's message).
  const std::string& detail() const { return detail_; }
  // "IO error: {}", "Not found: {}" or "Serialization error: {}".
  std::string display() const;

 private:
  PalaceError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace talvoren::memory
