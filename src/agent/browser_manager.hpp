// Readies the browser daemon at session start: finds one answering on the
// session's socket, or fetches the browser, installs the daemon package,
// starts the daemon as a process of its own and waits for its socket. Runs
// on the caller's thread; keeps no state between calls.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "browser/client.hpp"

namespace talvoren::agent {

// How long the manager waits, and how often it looks.
struct BrowserStartTimings {
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(1);  // one socket probe
  std::chrono::milliseconds start_limit = std::chrono::seconds(30);   // for a started daemon
  std::chrono::milliseconds probe_pause = std::chrono::milliseconds(500);
  std::chrono::milliseconds ready_pause = std::chrono::seconds(1);  // after the socket answers
};

// A client of the session "default" whose daemon answers, or a text for the
// user that says what failed and what to try. `node_path` names the package
// runner (absent or empty: "npx"); the daemon itself always runs under "node".
// A daemon started here outlives the program.
std::expected<browser::BrowserClient, std::string> init_browser(
    const std::optional<std::string>& node_path, const BrowserStartTimings& timings = {});

// Starts one detached daemon for `session` (new session, output to /dev/null,
// standard error to `~/.talvoren/camoufox-daemon-stderr.log`, spawn record
// in `~/.talvoren/camoufox-daemon-spawn.log`). Returns the standard-error
// log's path.
std::expected<std::filesystem::path, std::string> trigger_daemon_start(std::string_view session);

// True as soon as the session's socket accepts a connection; false once
// `timings.start_limit` has passed (no probe begins after it).
bool wait_for_socket(std::string_view session, const BrowserStartTimings& timings = {});

// A fixed hint for a start error that names a known cause.
std::optional<std::string> check_known_errors(std::string_view text);

// The text returned when starting the daemon failed with `error`.
std::string start_failure_text(std::string_view error, std::string_view runner);

// Clears the quarantine attribute that macOS puts on downloaded browsers;
// nothing to do elsewhere.
void remove_macos_quarantine();

}  // namespace talvoren::agent
