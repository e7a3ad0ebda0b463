/*
 * Turns a BrowserError into text by prefixing its detail with a phrase for its kind. Two kinds
 * show a fixed message and ignore the detail.
 */
#include "browser/browser_error.hpp"

namespace talvoren::browser {

std::string BrowserError::display() const {
  switch (kind_) {
    case Kind::Io:
      return "IO error: " + detail_;
    case Kind::Daemon:
      return "Daemon error: " + detail_;
    case Kind::SocketNotFound:
      return "Socket not found: " + detail_;
    case Kind::MissingData:
      return "Daemon response missing 'data' field";
    case Kind::TabNotFound:
      return "Tab not found: " + detail_;
    case Kind::Navigation:
      return "Navigation failed: " + detail_;
    case Kind::SnapshotUnavailable:
      return "Snapshot unavailable";
    case Kind::Http:
      return "HTTP error: " + detail_;
  }
  // Reached only when kind_ holds a value outside the enumerators, and then shows the bare detail.
  return detail_;
}

}  // namespace talvoren::browser
