// The error of every browser-daemon client operation: a kind and the text
// it carries, shown through `display()`. A plain value, safe to copy.
#pragma once

#include <string>

namespace talvoren::browser {

class BrowserError {
 public:
  enum class Kind {
    Io,
    Daemon,
    SocketNotFound,
    MissingData,
    TabNotFound,
    Navigation,
    SnapshotUnavailable,
    Http
  };

  // `os_text` is the operating-system error's own message.
  static BrowserError io(std::string os_text) { return {Kind::Io, std::move(os_text)}; }
  static BrowserError daemon(std::string text) { return {Kind::Daemon, std::move(text)}; }
  static BrowserError socket_not_found(std::string path) {
    return {Kind::SocketNotFound, std::move(path)};
  }
  static BrowserError missing_data() { return {Kind::MissingData, {}}; }
  static BrowserError tab_not_found(std::string text) {
    return {Kind::TabNotFound, std::move(text)};
  }
  static BrowserError navigation(std::string text) { return {Kind::Navigation, std::move(text)}; }
  static BrowserError snapshot_unavailable() { return {Kind::SnapshotUnavailable, {}}; }
  static BrowserError http(std::string text) { return {Kind::Http, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string display() const;

 private:
  BrowserError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace talvoren::browser
