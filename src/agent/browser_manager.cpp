/*
 * Brings up the browser daemon for the fixed session "default". init_browser first checks that the
 * socket path fits, then probes for a daemon already listening; only when none answers does it
 * fetch the browser, install the pinned daemon package, spawn the daemon through
 * trigger_daemon_start and poll with wait_for_socket. Every failure becomes text for the user:
 * start_failure_text and check_known_errors add hints for a failed spawn, and timeout_text covers
 * a daemon that never answered. Nothing is kept between calls, and the files under ~/.talvoren are
 * rewritten on each start.
 */
#include "agent/browser_manager.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "agent/browser_setup.hpp"
#include "support/dirs.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/unix_socket.hpp"

namespace talvoren::agent {
namespace {

namespace fs = std::filesystem;
namespace log = support::log;
constexpr std::string_view kTarget = kBrowserManagerLogTarget;
// The one session used throughout; the debugging hints printed to the user spell out --session
// default as well, so the two have to change together.
constexpr std::string_view kSession = "default";
constexpr std::string_view kFetchVersion = kFetchPackageVersion;
constexpr std::string_view kDaemonVersion = kDaemonPackageVersion;

// An empty configured path counts as absent, so both cases give npx. The runner serves the fetch,
// the package check and the hints, never the daemon launch, which always uses node.
std::string choose_runner(const std::optional<std::string>& node_path) {
  if (node_path && !node_path->empty()) return *node_path;
  return "npx";
}

// The limit is shown in whole seconds, truncated: the default 30000 ms prints 30s, and a 1500 ms
// limit prints 1s. The runner and the pinned daemon version fill in the debugging command, and
// stderr_log points at the file that received the daemon's errors.
std::string timeout_text(std::chrono::milliseconds limit, std::string_view runner,
                         const fs::path& stderr_log) {
  return fmt::format(
      "Daemon did not start within {}s.\n"
      "\n"
      "Possible causes:\n"
      "  1. Missing Linux system libraries (WSL/Ubuntu):\n"
      "    sudo apt-get update && sudo apt-get install -y \\\n"
      "    libgtk-3-0 libnss3 libnspr4 libatk1.0-0t64 \\\n"
      "    libatk-bridge2.0-0t64 libcups2t64 libdrm2 \\\n"
      "    libxkbcommon0 libxcomposite1 libxdamage1 \\\n"
      "    libxfixes3 libxrandr2 libgbm1 libpango-1.0-0 \\\n"
      "    libcairo2 libasound2t64 libxcb-shm0\n"
      "  2. Try debugging: {} camoufox-browser@{} tab_list --session default\n"
      "  Log: {}",
      std::chrono::duration_cast<std::chrono::seconds>(limit).count(), runner, kDaemonVersion,
      stderr_log.string());
}

}  // namespace

// Matching runs on a lower-cased copy, so "SIGKILL" and "sigkill" both hit the third case. The
// cases are checked in order and the first match wins.
std::optional<std::string> check_known_errors(std::string_view text) {
  const std::string lower = support::to_lower(text);
  if (lower.find("libmozglue.dylib") != std::string::npos)
    return "Browser binary corrupted (missing libmozglue.dylib). Re-run 'talvoren run' to "
           "re-download with the pinned version.";
  if (lower.find("error while loading shared libraries") != std::string::npos)
    return "Missing Linux system libraries.";
  if (lower.find("sigkill") != std::string::npos)
    return "macOS Gatekeeper killed the browser (SIGKILL). Run: xattr -dr com.apple.quarantine "
           "~/Library/Caches/camoufox";
  return std::nullopt;
}

std::string start_failure_text(std::string_view error, std::string_view runner) {
  std::string text = fmt::format("Camoufox daemon failed to start.\n\n{}\n\n", error);
  // The hint search covers the whole message, error included. With a match the text suggests
  // clearing the cache and rerunning; without one it offers a debugging command for the daemon.
  if (auto hint = check_known_errors(text)) {
    text += fmt::format("{}\n\nTry: rm -rf ~/Library/Caches/camoufox && {} talvoren run", *hint,
                        runner);
  } else {
    text += fmt::format("Debug: {} camoufox-browser@{} tab_list --session default", runner,
                        kDaemonVersion);
  }
  return text;
}

void remove_macos_quarantine() {}

std::expected<fs::path, std::string> trigger_daemon_start(std::string_view session) {
  // Without a home directory nothing is spawned; unlike home_dir() in the setup code, there is no
  // /tmp fallback here.
  const auto home = support::home_dir();
  if (!home) return std::unexpected(std::string("Cannot determine home directory"));

  const fs::path data_dir = *home / ".talvoren";
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec)
    return std::unexpected(
        fmt::format("Cannot create {}: {}", data_dir.string(), support::os_error_text(ec)));

  auto daemon_js = find_daemon_js();
  if (!daemon_js) return std::unexpected(daemon_js.error());
  log::info(kTarget, "Starting daemon: node {} (session={})", daemon_js->string(), session);

  const fs::path stderr_log = data_dir / "camoufox-daemon-stderr.log";
  // O_TRUNC empties the previous run's log. The descriptor is closed at once because the spawn is
  // given the path with append set, so the daemon writes into a file that starts empty.
  const int fd = ::open(stderr_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(
        fmt::format("Cannot create stderr log: {}", support::os_error_text(errno)));
  ::close(fd);

  support::ProcessSpec spec;
  spec.argv = {"node", support::lossy_utf8(daemon_js->string())};
  spec.env["CAMOUFOX_BROWSER_SESSION"] = std::string(session);
  spec.stdin_mode = support::StdinMode::Inherit;
  spec.stdout_spec.mode = support::OutputSpec::Mode::Null;
  spec.stderr_spec.mode = support::OutputSpec::Mode::File;
  spec.stderr_spec.file = stderr_log;
  spec.stderr_spec.append = true;  // emptied just above
  // A session of its own keeps the daemon alive past the terminal's Ctrl-C
  // and the program's end; the support layer reaps it if it dies first.
  auto pid = support::spawn_detached(spec);
  // The daemon's argv starts with "node", hence the Node.js hint on a spawn error.
  if (!pid)
    return std::unexpected(
        fmt::format("Cannot spawn daemon: {}. Is Node.js installed?", pid.error()));
  log::info(kTarget, "Daemon spawned with PID {}", *pid);

  // Truncated on each start, so the record describes the latest spawn only.
  std::ofstream record(data_dir / "camoufox-daemon-spawn.log", std::ios::binary | std::ios::trunc);
  record << fmt::format("daemon_pid: {}\ndaemon_path: {}\nsession: {}\nstderr_log: {}\n", *pid,
                        daemon_js->string(), session, stderr_log.string());
  // The caller gets the stderr log path so that a later timeout message can point at it.
  return stderr_log;
}

bool wait_for_socket(std::string_view session, const BrowserStartTimings& timings) {
  // With the default timings, a probe that is refused at once repeats about every 500 ms, some 60
  // times in 30 s; probes that each run their full 1 s timeout give about 20. A probe begun just
  // before the deadline may end up to probe_timeout after it.
  const auto deadline = std::chrono::steady_clock::now() + timings.start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (browser::check_daemon_socket(session, timings.probe_timeout)) return true;
    std::this_thread::sleep_for(timings.probe_pause);
  }
  return false;
}

std::expected<browser::BrowserClient, std::string> init_browser(
    const std::optional<std::string>& node_path, const BrowserStartTimings& timings) {
  const std::string runner = choose_runner(node_path);
  const fs::path socket_path = browser::default_socket_path(kSession);
  // Builds a fresh client bound to session "default"; both success paths return it.
  const auto ready_client = [] {
    return browser::BrowserClient().with_session(std::string(kSession));
  };

  // No daemon can be reached at a path that does not fit in a socket
  // address: starting one would only wait for nothing.
  if (socket_path.native().size() > support::kMaxSocketPathLength)
    return std::unexpected(fmt::format(
        "Camoufox socket path is too long: {} has {} bytes, and a Unix socket path may have at "
        "most {}. Use a shorter home directory.",
        socket_path.string(), socket_path.native().size(), support::kMaxSocketPathLength));

  // An answering daemon is reused as it is: no install, version check or spawn follows, so a
  // daemon left by an earlier run keeps serving.
  if (browser::check_daemon_socket(kSession, timings.probe_timeout)) {
    log::info(kTarget, "Camoufox daemon already running on socket: {}", socket_path.string());
    return ready_client();
  }
  log::info(kTarget, "Camoufox daemon not running, starting up...");

  // The fetch runs only when the cache, its version.json or the browser binary is missing.
  if (!is_browser_installed()) {
    log::info(kTarget, "Downloading Camoufox browser using camoufox-js@{}...", kFetchVersion);
    auto fetched = run_fetch(runner, kFetchVersion);
    if (!fetched)
      return std::unexpected(fmt::format(
          "Failed to download Camoufox browser: {}\n\nTry manually: {} camoufox-js@{} fetch",
          fetched.error(), runner, kFetchVersion));
    log::info(kTarget, "Camoufox browser fetch: {}", *fetched);
  }

  remove_macos_quarantine();

  // Any failure of the check, including a runner that cannot start, leads to a global npm install.
  if (!is_npm_package_installed(runner, kDaemonPackage, kDaemonVersion)) {
    log::info(kTarget, "Installing camoufox-browser@{} (daemon)...", kDaemonVersion);
    auto installed = install_npm_package(kDaemonPackage, kDaemonVersion);
    if (!installed)
      return std::unexpected(
          fmt::format("Failed to install camoufox-browser: {}\n\nTry manually: npm install -g "
                      "camoufox-browser@{}",
                      installed.error(), kDaemonVersion));
    log::info(kTarget, "camoufox-browser@{} installed", kDaemonVersion);
  }

  auto started = trigger_daemon_start(kSession);
  if (!started) {
    // The same hinted text is both logged and returned.
    std::string text = start_failure_text(started.error(), runner);
    log::warn(kTarget, "{}", text);
    return std::unexpected(std::move(text));
  }

  log::info(kTarget, "Waiting for daemon socket...");
  if (!wait_for_socket(kSession, timings)) {
    // The timeout text names the stderr log that trigger_daemon_start returned.
    std::string text = timeout_text(timings.start_limit, runner, *started);
    log::warn(kTarget, "{}", text);
    return std::unexpected(std::move(text));
  }
  log::info(kTarget, "Camoufox daemon ready");
  // After the socket first answers, the code still waits ready_pause (1 s by default) before
  // handing out the client.
  std::this_thread::sleep_for(timings.ready_pause);
  return ready_client();
}

}  // namespace talvoren::agent
