#include "memory/palace_error.hpp"

#include "support/read_file.hpp"

namespace talvoren::memory {

PalaceError PalaceError::io(std::error_code code) {
  // Every read of the store's files is bounded by the common bound.
  return {Kind::Io, support::read_error_text(code, support::kMaxFileBytes, "memory files")};
}

std::string PalaceError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "IO error: " + detail_;
    case Kind::NotFound:
      return "Not found: " + detail_;
    case Kind::Serialization:
      return "Serialization error: " + detail_;
  }
  return detail_;
}

}  // namespace talvoren::memory
