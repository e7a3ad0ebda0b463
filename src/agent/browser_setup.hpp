// Getting the browser daemon's outside pieces in place: the Camoufox browser
// in the user's cache (fetched through the package runner, with one retry),
// the camoufox-browser package installed globally, and its daemon script.
// Called from the browser manager's thread only; keeps no state in memory.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvoren::agent {

inline constexpr std::string_view kBrowserManagerLogTarget = "talvoren_agent::browser_manager";
// The pinned outside packages: the browser fetcher and the daemon.
inline constexpr std::string_view kFetchPackageVersion = "0.11.0";
inline constexpr std::string_view kDaemonPackage = "camoufox-browser";
inline constexpr std::string_view kDaemonPackageVersion = "0.1.0";

// The user's home directory, or /tmp when it cannot be determined.
std::filesystem::path home_dir();
// `~/.cache/camoufox`.
std::filesystem::path browser_cache_dir();
// True when the cache, its `version.json` and its `camoufox` all exist.
bool is_browser_installed();

// Runs `<runner> --yes camoufox-js@<version> fetch`, once more when it exits
// 0 without leaving `version.json`. Returns a summary line of the output, or
// the text that says what failed.
std::expected<std::string, std::string> run_fetch(std::string_view runner,
                                                  std::string_view version);
// True when `<runner> --yes <package>@<version> --version` succeeds.
bool is_npm_package_installed(std::string_view runner, std::string_view package,
                              std::string_view version);
// `npm install -g <package>@<version>`.
std::expected<std::string, std::string> install_npm_package(std::string_view package,
                                                            std::string_view version);
// `camoufox-browser/dist/daemon.js` under `npm root -g`, else a few usual
// global package directories.
std::expected<std::filesystem::path, std::string> find_daemon_js();

}  // namespace talvoren::agent
