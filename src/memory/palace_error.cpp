#include "memory/palace_error.hpp"

#include "support/os_error.hpp"

namespace talvoren::memory {

PalaceError PalaceError::io(std::error_code code) {
  return {Kind::Io, support::os_error_text(code)};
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
