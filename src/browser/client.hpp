// The client of the browser daemon: one JSON command line and one reply line
// per connection over the session's Unix-domain socket. A plain value that
// holds no connection; copies share nothing, and any thread may run
// operations on it at the same time (each on its own connection).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "browser/browser_error.hpp"
#include "browser/daemon_command.hpp"
#include "browser/daemon_response.hpp"
#include "browser/page_snapshot.hpp"

namespace talvoren::browser {

inline constexpr std::string_view kClientLogTarget = "talvoren_browser::client";

// `~/.camoufox-browser/<session>.sock` (under /tmp without a home directory).
std::filesystem::path default_socket_path(std::string_view session);

// True when the session's socket accepts a connection within `timeout`; the
// connection is closed at once without a word. Never fails, logs nothing.
bool check_daemon_socket(std::string_view session,
                         std::chrono::milliseconds timeout = std::chrono::seconds(1));

// The way to the daemon: the only form is a Unix-domain socket.
struct Transport {
  std::string session;
  std::filesystem::path socket_path;
};

class BrowserClient {
 public:
  // The session "default" with a 30 s reply time-out.
  BrowserClient();
  // The same client on another session's socket.
  BrowserClient with_session(std::string session) const;

  // One exchange: a fresh command for `action`, fields set by `fill`, sent
  // over the transport; the reply as read (not yet checked).
  std::expected<DaemonResponse, BrowserError> send_command(
      std::string action, const std::function<void(DaemonCommand&)>& fill = {}) const;
  std::expected<DaemonResponse, BrowserError> send_unix(const DaemonCommand& command) const;
  // The reply's data on success; `MissingData` or the daemon's error otherwise.
  static std::expected<nlohmann::json, BrowserError> check_response(DaemonResponse reply);

  std::expected<NavigationResult, BrowserError> navigate(std::string url) const;
  std::expected<NavigationResult, BrowserError> search(std::string macro_name,
                                                       std::string query) const;
  std::expected<PageSnapshot, BrowserError> snapshot(bool interactive) const;
  std::expected<std::optional<PageSnapshot>, BrowserError> click(std::string_view ref) const;
  // Fills the element, then (when asked) presses Enter in a second exchange.
  std::expected<std::optional<PageSnapshot>, BrowserError> type_text(std::string_view ref,
                                                                     std::string text,
                                                                     bool press_enter) const;
  std::expected<void, BrowserError> press(std::string key) const;
  std::expected<void, BrowserError> scroll(std::string direction, std::uint32_t amount) const;
  std::expected<NavigationResult, BrowserError> go_back() const;
  std::expected<NavigationResult, BrowserError> go_forward() const;
  std::expected<NavigationResult, BrowserError> reload() const;
  // Never fails: how healthy the daemon is lies in the fields.
  BrowserHealth health() const;

  // A snapshot when `data` holds a "snapshot" text; its screenshot is absent.
  static std::optional<PageSnapshot> extract_optional_snapshot(const nlohmann::json& data);

  Transport transport;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);  // the whole reply line
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(5);
};

}  // namespace talvoren::browser
