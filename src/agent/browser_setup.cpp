/*
 * Runs the outside commands that put the browser pieces in place. run_command starts a process
 * with no input, waits without a time limit and returns its decoded, trimmed output; lines_of,
 * last_line_or and contains_any then pick lines out of that output for logs and error texts.
 * run_fetch fills ~/.cache/camoufox, first clearing a cache that lacks version.json, and retries
 * once when the fetch exits 0 without leaving version.json. is_npm_package_installed,
 * install_npm_package and find_daemon_js check, install and locate the daemon package.
 */
#include "agent/browser_setup.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <vector>

#include "support/dirs.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace talvoren::agent {
namespace {

namespace fs = std::filesystem;
namespace log = support::log;
constexpr std::string_view kTarget = kBrowserManagerLogTarget;

// The outcome of one set-up command, its outputs decoded and trimmed.
struct CommandOutput {
  // True only for exit code 0 with no signal.
  bool success = false;
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

// Runs a set-up command to its end (no time limit), output captured whole.
// The error is the system's text for a process that could not be started.
std::expected<CommandOutput, std::string> run_command(std::vector<std::string> argv) {
  support::ProcessSpec spec;
  spec.argv = std::move(argv);
  // Standard input is null, so a command that prompts reads end of input instead of waiting on the
  // terminal.
  spec.stdin_mode = support::StdinMode::Null;
  auto result = support::run_process(spec);
  // Only a process that could not be started becomes an error; a nonzero exit is reported through
  // success and exit_code.
  if (!result) return std::unexpected(result.error());
  const auto decode = [](const std::string& bytes) {
    return std::string(support::trim(support::lossy_utf8(bytes)));
  };
  return CommandOutput{result->exit_code == 0 && result->signal == 0, result->exit_code,
                       decode(result->stdout_bytes), decode(result->stderr_bytes)};
}

// Lines split at line feeds, a carriage return before one dropped; the empty
// text has none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  // For example, "a\r\nb" gives {"a", "b"}. A final piece without a line feed keeps any carriage
  // return, and a trailing line feed adds an empty last line: "a\n" gives {"a", ""}.
  while (true) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
}

std::string last_line_or(std::string_view text, std::string_view fallback) {
  const auto lines = lines_of(text);
  // The fallback applies only to empty text; trimmed command output never ends in the line feed
  // that would make the last line empty.
  return std::string(lines.empty() ? fallback : lines.back());
}

bool contains_any(std::string_view line, std::initializer_list<std::string_view> words) {
  for (const auto word : words)
    if (line.find(word) != std::string_view::npos) return true;
  return false;
}

bool path_exists(const fs::path& path) {
  std::error_code ignored;
  // A check that fails, for example for lack of permission, counts as absent.
  return fs::exists(path, ignored);
}

// Why a fetch that ended without success failed, from what it printed.
std::string failure_detail(const CommandOutput& run) {
  // With empty stderr, the last stdout line explains the failure. Otherwise it is the last stderr
  // line that mentions Error or error, since later matches overwrite earlier ones.
  if (run.err.empty()) return last_line_or(run.out, "(unknown)");
  std::optional<std::string_view> found;
  for (const auto line : lines_of(run.err))
    if (contains_any(line, {"Error", "error"})) found = line;
  return found ? std::string(*found) : "(check output)";
}

std::string fetch_summary(const CommandOutput& run) {
  std::string summary = "Fetch completed";
  // Stdout is scanned before stderr and each matching line replaces the summary, so the last match
  // wins and stderr's matches beat stdout's. With no match the summary stays "Fetch completed".
  for (const auto& text : {run.out, run.err})
    for (const auto line : lines_of(text))
      if (contains_any(line, {"complete", "Installed", "Downloaded", "Camoufox"}))
        summary = std::string(line);
  return summary;
}

}  // namespace

// A missing home directory falls back to /tmp, so the cache path then becomes
// /tmp/.cache/camoufox.
fs::path home_dir() { return support::home_dir().value_or("/tmp"); }

fs::path browser_cache_dir() { return home_dir() / ".cache" / "camoufox"; }

bool is_browser_installed() {
  const fs::path cache = browser_cache_dir();
  return path_exists(cache) && path_exists(cache / "version.json") &&
         path_exists(cache / "camoufox");
}

std::expected<std::string, std::string> run_fetch(std::string_view runner,
                                                  std::string_view version) {
  const fs::path cache = browser_cache_dir();
  const fs::path version_json = cache / "version.json";
  // A cache directory without version.json is treated as a partial download and removed whole, so
  // the fetch starts clean; a complete cache is left to the fetcher.
  if (path_exists(cache) && !path_exists(version_json)) {
    log::info(kTarget, "Removing incomplete cache at {}", cache.string());
    std::error_code ignored;
    fs::remove_all(cache, ignored);
    log::info(kTarget, "Will re-download fresh");
  }

  // The same argv serves the first run and the retry; for npx, --yes answers its install prompt.
  const std::vector<std::string> argv = {std::string(runner), "--yes",
                                         fmt::format("camoufox-js@{}", version), "fetch"};
  auto first = run_command(argv);
  // Only a command that could not start ends here; a nonzero exit is handled below with its exit
  // code and failure_detail's line.
  if (!first)
    return std::unexpected(fmt::format("'{} camoufox-js' not found: {}", runner, first.error()));
  log::info(kTarget, "camoufox-js fetch stdout: {}", last_line_or(first->out, "(empty)"));
  if (!first->err.empty())
    log::info(kTarget, "camoufox-js fetch stderr: {}", last_line_or(first->err, ""));
  if (!first->success)
    return std::unexpected(fmt::format("exit {}: {}", first->exit_code, failure_detail(*first)));

  // Exit 0 alone is not enough. Without version.json the command runs once more, and that second
  // run must both succeed and leave the file.
  if (!path_exists(version_json)) {
    log::warn(kTarget, "camoufox-js exited 0 but version.json not found at {}", cache.string());
    log::warn(kTarget, "This usually means the GitHub release download failed. Retrying once...");
    auto second = run_command(argv);
    if (!second) return std::unexpected(fmt::format("Retry failed: {}", second.error()));
    const std::string out2 = last_line_or(second->out, "(empty)");
    const std::string err2 = last_line_or(second->err, "(empty)");
    log::info(kTarget, "Retry stdout: {}", out2);
    if (!second->err.empty()) log::info(kTarget, "Retry stderr: {}", err2);
    if (!second->success || !path_exists(version_json)) {
      return std::unexpected(
          fmt::format("Download failed after retry.\n"
                      "  stdout: {}\n"
                      "  stderr: {}\n"
                      "  cache: {}\n"
                      "\n"
                      "This is likely a network/GitHub rate-limit issue.\n"
                      "Try manually:\n"
                      "  export GITHUB_TOKEN=your_token\n"
                      "  {} --yes camoufox-js@{} fetch",
                      out2, err2, cache.string(), runner, version));
    }
  }

  // A missing binary only logs a warning, and the fetch still counts as done; is_browser_installed
  // then stays false, so the next start fetches again.
  if (!path_exists(cache / "camoufox"))
    log::warn(kTarget,
              "version.json exists but browser binary missing — possibly corrupted download");
  // The summary comes from the first run's output even when the retry was needed.
  return fetch_summary(*first);
}

bool is_npm_package_installed(std::string_view runner, std::string_view package,
                              std::string_view version) {
  // A nonzero exit and a runner that cannot start both count as not installed.
  auto run = run_command(
      {std::string(runner), "--yes", fmt::format("{}@{}", package, version), "--version"});
  return run && run->success;
}

std::expected<std::string, std::string> install_npm_package(std::string_view package,
                                                            std::string_view version) {
  // Installs with npm itself, not the configured runner; on failure, only the last stderr line is
  // returned.
  auto run = run_command({"npm", "install", "-g", fmt::format("{}@{}", package, version)});
  if (!run) return std::unexpected(fmt::format("npm not found: {}", run.error()));
  if (!run->success) return std::unexpected(last_line_or(run->err, "(unknown)"));
  return fmt::format("{}@{} installed", package, version);
}

std::expected<fs::path, std::string> find_daemon_js() {
  // The first place looked is npm's global root, taken from trimmed stdout.
  auto root = run_command({"npm", "root", "-g"});
  if (!root) return std::unexpected(fmt::format("Cannot find npm global root: {}", root.error()));
  if (!root->success) return std::unexpected(std::string("npm root -g failed"));

  const fs::path candidate = fs::path(root->out) / "camoufox-browser" / "dist" / "daemon.js";
  if (path_exists(candidate)) {
    log::info(kTarget, "Found daemon at {}", candidate.string());
    return candidate;
  }
  const fs::path home = home_dir();
  // These are tried in order once the npm root holds no daemon, and the first that exists wins;
  // the error text names only the npm-root candidate.
  const std::array<fs::path, 4> fallbacks = {
      home / ".nvm/versions/node/v22/lib/node_modules/camoufox-browser/dist/daemon.js",
      home / ".nvm/versions/node/v24/lib/node_modules/camoufox-browser/dist/daemon.js",
      fs::path("/usr/local/lib/node_modules/camoufox-browser/dist/daemon.js"),
      fs::path("/opt/homebrew/lib/node_modules/camoufox-browser/dist/daemon.js"),
  };
  for (const auto& path : fallbacks) {
    if (!path_exists(path)) continue;
    log::info(kTarget, "Found daemon at {} (fallback)", path.string());
    return path;
  }
  return std::unexpected(fmt::format(
      "camoufox-browser daemon.js not found.\nTried: {}\nAnd fallback paths.\nRun: npm install -g "
      "camoufox-browser@{}",
      candidate.string(), kDaemonPackageVersion));
}

}  // namespace talvoren::agent
