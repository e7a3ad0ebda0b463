#include "agent/browser_manager.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/browser_stand_ins.hpp"
#include "support/os_error.hpp"

namespace talvoren::agent {
namespace {

using namespace std::chrono_literals;
using support::log::Level;
using testing::BrowserStandIns;

// The second timing is the deadline for the daemon's socket, as the 1s cases below show; these
// timings keep failing cases short.
constexpr BrowserStartTimings kFast{200ms, 10s, 50ms, 10ms};

// A listening socket whose connections wait in the backlog: enough for a probe.
class Listener {
 public:
  explicit Listener(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // `address` is zero-filled and at most `sizeof sun_path - 1` bytes are copied, so the path
    // always stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections are never accepted; they wait in the backlog of 8, which is enough for a connect
    // probe to succeed.
    EXPECT_EQ(::listen(fd_, 8), 0);
  }
  ~Listener() { close(); }
  // Setting `fd_` to -1 lets close run again, from the destructor, without closing the descriptor
  // twice. The socket file stays on disk.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string debug_hint(const std::string& runner) {
  return "Debug: " + runner + " camoufox-browser@0.1.0 tab_list --session default";
}

class BrowserManagerTest : public BrowserStandIns {
 protected:
  // Browser fetched and daemon package installed: init_browser goes straight to the start.
  void plant_everything() {
    plant_browser();
    fake("FAKE_PKG_CHECK", "exit 0");
    plant_daemon_js();
  }
  std::string spawn_record() const {
    return testing::read_file(data_dir() / "camoufox-daemon-spawn.log");
  }
};

TEST_F(BrowserManagerTest, RunningDaemonIsUsedAsItIs) {
  Listener daemon(socket());
  auto client = init_browser(stand_in_runner(), kFast);
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->transport.session, "default");
  EXPECT_EQ(client->transport.socket_path, socket());
  EXPECT_EQ(client->timeout, 30s);

  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].target, "talvoren_agent::browser_manager");
  EXPECT_EQ(records[0].message, "Camoufox daemon already running on socket: " + socket().string());
  EXPECT_EQ(calls(), "");  // no outside program ran
  EXPECT_FALSE(std::filesystem::exists(data_dir()));
}

TEST_F(BrowserManagerTest, FetchFailureNamesTheRunner) {
  fake("FAKE_FETCH", "echo 'Error: GitHub rate limit' >&2; exit 3");
  struct Case {
    std::optional<std::string> node_path;
    std::string runner;
  };
  // A missing or empty node path falls back to "npx" in the hint; any other path is named as the
  // runner.
  for (const Case& c : {Case{std::nullopt, "npx"}, Case{std::string(), "npx"},
                        Case{stand_in_runner(), stand_in_runner()}}) {
    std::filesystem::remove(home.path() / "calls.log.fetched");
    auto client = init_browser(c.node_path, kFast);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(),
              "Failed to download Camoufox browser: exit 3: Error: GitHub rate limit\n\n"
              "Try manually: " +
                  c.runner + " camoufox-js@0.11.0 fetch");
  }
  EXPECT_TRUE(logs.contains(Level::Info, "Camoufox daemon not running, starting up..."));
  EXPECT_TRUE(
      logs.contains(Level::Info, "Downloading Camoufox browser using camoufox-js@0.11.0..."));
  // The fetch's standard error is logged last, after the start and download messages.
  EXPECT_EQ(logs.records().back().message, "camoufox-js fetch stderr: Error: GitHub rate limit");
}

TEST_F(BrowserManagerTest, InstallFailureWithDeadSocketLeftInPlace) {
  plant_browser();
  Listener dead(socket());
  // The socket file exists but a connect fails, so init goes on to install, and the file is still
  // there afterwards.
  dead.close();  // the socket file stays, nobody listens
  fake("FAKE_PKG_CHECK", "exit 1");
  fake("FAKE_NPM_INSTALL",
       "echo 'npm error code E404' >&2; echo 'npm error 404 Not Found' >&2; exit 1");

  auto client = init_browser(stand_in_runner(), kFast);
  ASSERT_FALSE(client.has_value());
  // Of the two stderr lines from npm install, only the last one appears in the error.
  EXPECT_EQ(client.error(),
            "Failed to install camoufox-browser: npm error 404 Not Found\n\n"
            "Try manually: npm install -g camoufox-browser@0.1.0");
  // The version check runs first, and its failure leads to the global install.
  EXPECT_EQ(calls(),
            "npx --yes camoufox-browser@0.1.0 --version\nnpm install -g camoufox-browser@0.1.0\n");
  EXPECT_TRUE(std::filesystem::exists(socket()));
  EXPECT_TRUE(logs.contains(Level::Info, "Installing camoufox-browser@0.1.0 (daemon)..."));
}

TEST_F(BrowserManagerTest, StartFailures) {
  plant_browser();
  fake("FAKE_PKG_CHECK", "exit 0");
  const std::string runner = stand_in_runner();
  struct Case {
    std::string root;  // the global root the stand-in npm names
    std::string ending;
  };
  for (const Case& c : {
           Case{"empty-root", "\n\n" + debug_hint(runner)},
           // A path that happens to name a known failure gets that failure's hint.
           Case{"SIGKILL",
                "\n\nmacOS Gatekeeper killed the browser (SIGKILL). Run: xattr -dr "
                "com.apple.quarantine ~/Library/Caches/camoufox\n\n"
                "Try: rm -rf ~/Library/Caches/camoufox && " +
                    runner + " talvoren run"},
       }) {
    fake("FAKE_NPM_ROOT", "echo " + (home.path() / c.root).string());
    auto client = init_browser(runner, kFast);
    ASSERT_FALSE(client.has_value());
    const std::string expected =
        "Camoufox daemon failed to start.\n\n"
        "camoufox-browser daemon.js not found.\nTried: " +
        (home.path() / c.root / "camoufox-browser/dist/daemon.js").string() +
        "\nAnd fallback paths.\nRun: npm install -g camoufox-browser@0.1.0" + c.ending;
    EXPECT_EQ(client.error(), expected);
    EXPECT_TRUE(logs.contains(Level::Warn, expected));
  }
  // The data directory is created before the failed daemon lookup.
  EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
}

TEST_F(BrowserManagerTest, NodeMissingFromPath) {
  plant_everything();
  set_env("PATH", stand_in_bin().string());  // the stand-ins need nothing beyond the shell
  auto client = init_browser(std::nullopt, kFast);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "Camoufox daemon failed to start.\n\nCannot spawn daemon: " +
                                support::os_error_text(ENOENT) + ". Is Node.js installed?\n\n" +
                                debug_hint("npx"));
  // The stderr log is opened before the spawn, so it exists even though the spawn failed and no
  // spawn record was written.
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "camoufox-daemon-stderr.log"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "camoufox-daemon-spawn.log"));
}

TEST_F(BrowserManagerTest, FetchesInstallsStartsAndWaitsForTheDaemon) {
  ASSERT_EQ(put_javascript_node_first(), "");
  fake("FAKE_FETCH",
       "mkdir -p $HOME/.cache/camoufox && : > $HOME/.cache/camoufox/version.json && "
       ": > $HOME/.cache/camoufox/camoufox && echo 'Downloaded Camoufox'");
  fake("FAKE_PKG_CHECK", "exit 1");
  fake("FAKE_NPM_INSTALL", "echo 'added 1 package'");
  plant_daemon_js();
  set_env("FAKE_DAEMON_DELAY_MS", "600");
  // A stderr log from an earlier run is truncated: afterwards it holds only the new daemon's line.
  testing::write_file(data_dir() / "camoufox-daemon-stderr.log", "old run\n");

  const auto started = std::chrono::steady_clock::now();
  auto client = init_browser(stand_in_runner(), kFast);
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms);
  EXPECT_EQ(client->transport.socket_path, socket());
  EXPECT_EQ(client->health().active_tabs, 1u);

  EXPECT_EQ(calls(),
            "npx --yes camoufox-js@0.11.0 fetch\n"
            "npx --yes camoufox-browser@0.1.0 --version\n"
            "npm install -g camoufox-browser@0.1.0\n"
            "npm root -g\n");

  const std::string record = spawn_record();
  const auto pid_end = record.find('\n');
  ASSERT_TRUE(record.starts_with("daemon_pid: ")) << record;
  // The PID follows the 12 characters of "daemon_pid: " up to the first newline, and it is reused
  // below in the "Daemon spawned" log line.
  const std::string pid = record.substr(12, pid_end - 12);
  const auto daemon_js = npm_root() / "camoufox-browser" / "dist" / "daemon.js";
  const auto stderr_log = data_dir() / "camoufox-daemon-stderr.log";
  EXPECT_EQ(record.substr(pid_end + 1),
            "daemon_path: " + daemon_js.string() +
                "\nsession: default\nstderr_log: " + stderr_log.string() + "\n");
  EXPECT_EQ(testing::read_file(stderr_log), "fake daemon for " + socket().string() + "\n");

  std::vector<std::string> messages;
  for (const auto& r : logs.records())
    if (r.target == "talvoren_agent::browser_manager") messages.push_back(r.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Camoufox daemon not running, starting up...",
                          "Downloading Camoufox browser using camoufox-js@0.11.0...",
                          "camoufox-js fetch stdout: Downloaded Camoufox",
                          "Camoufox browser fetch: Downloaded Camoufox",
                          "Installing camoufox-browser@0.1.0 (daemon)...",
                          "camoufox-browser@0.1.0 installed",
                          "Found daemon at " + daemon_js.string(),
                          "Starting daemon: node " + daemon_js.string() + " (session=default)",
                          "Daemon spawned with PID " + pid,
                          "Waiting for daemon socket...",
                          "Camoufox daemon ready",
                      }));
}

TEST_F(BrowserManagerTest, DaemonThatNeverListensTimesOut) {
  plant_everything();
  set_env("FAKE_DAEMON_DELAY_MS", "60000");
  const std::string runner = stand_in_runner();
  // A 1s deadline against a daemon delayed by 60 s forces the timeout, whose message repeats that
  // deadline.
  auto client = init_browser(runner, {200ms, 1s, 50ms, 10ms});
  ASSERT_FALSE(client.has_value());
  const std::string expected =
      "Daemon did not start within 1s.\n"
      "\n"
      "Possible causes:\n"
      "  1. Missing Linux system libraries (WSL/Ubuntu):\n"
      "    sudo apt-get update && sudo apt-get install -y \\\n"
      "    libgtk-3-0 libnss3 libnspr4 libatk1.0-0t64 \\\n"
      "    libatk-bridge2.0-0t64 libcups2t64 libdrm2 \\\n"
      "    libxkbcommon0 libxcomposite1 libxdamage1 \\\n"
      "    libxfixes3 libxrandr2 libgbm1 libpango-1.0-0 \\\n"
      "    libcairo2 libasound2t64 libxcb-shm0\n"
      "  2. Try debugging: " +
      runner +
      " camoufox-browser@0.1.0 tab_list --session default\n"
      "  Log: " +
      (data_dir() / "camoufox-daemon-stderr.log").string();
  EXPECT_EQ(client.error(), expected);
  EXPECT_TRUE(logs.contains(Level::Warn, expected));
  EXPECT_FALSE(logs.contains("Camoufox daemon ready"));
}

TEST_F(BrowserManagerTest, SocketPathTooLongFailsAtOnce) {
  plant_everything();
  // A 100-character home pushes the socket path beyond the 107 bytes a Unix socket path may hold.
  const auto long_home = home.path() / std::string(100, 'h');
  std::filesystem::create_directories(long_home);
  testing::ScopedEnv home_env_long("HOME", long_home.string());
  const auto path = long_home / ".camoufox-browser" / "default.sock";

  auto client = init_browser(stand_in_runner(), {200ms, 1s, 50ms, 10ms});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "Camoufox socket path is too long: " + path.string() + " has " +
                                std::to_string(path.string().size()) +
                                " bytes, and a Unix socket path may have at most 107. Use a "
                                "shorter home directory.");
  // The length check comes before any outside program or spawn record.
  EXPECT_EQ(calls(), "");
  EXPECT_FALSE(std::filesystem::exists(long_home / ".talvoren" / "camoufox-daemon-spawn.log"));
}

TEST_F(BrowserManagerTest, WaitForSocketStopsAtTheDeadline) {
  const auto started = std::chrono::steady_clock::now();
  // With nothing listening, the wait lasts at least the 300 ms deadline and stops well before a
  // second.
  EXPECT_FALSE(wait_for_socket("default", {100ms, 300ms, 50ms, 0ms}));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 1s);

  Listener daemon(socket());
  // Once a Listener exists the same wait succeeds.
  EXPECT_TRUE(wait_for_socket("default", {100ms, 300ms, 50ms, 0ms}));
}

TEST(CheckKnownErrorsTest, MapsKnownCausesToHints) {
  struct Case {
    const char* text;
    std::optional<std::string> hint;
  };
  for (const Case& c : {
           Case{"dyld: Library not loaded: libmozglue.dylib",
                "Browser binary corrupted (missing libmozglue.dylib). Re-run 'talvoren run' to "
                "re-download with the pinned version."},
           Case{"camoufox: ERROR while loading shared libraries: libgtk-3.so.0",
                "Missing Linux system libraries."},
           Case{"browser ended by SIGKILL",
                "macOS Gatekeeper killed the browser (SIGKILL). Run: xattr -dr "
                "com.apple.quarantine ~/Library/Caches/camoufox"},
           Case{"libmozglue.dylib and sigkill",
                "Browser binary corrupted (missing "
                "libmozglue.dylib). Re-run 'talvoren run' to "
                "re-download with the pinned version."},
           Case{"Cannot spawn daemon", std::nullopt},
       })
    EXPECT_EQ(check_known_errors(c.text), c.hint) << c.text;
}

TEST(StartFailureTextTest, HintOrDebugLine) {
  // Without a known cause the failure text ends with the debug command for the runner.
  EXPECT_EQ(start_failure_text("Cannot determine home directory", "npx"),
            "Camoufox daemon failed to start.\n\nCannot determine home directory\n\n"
            "Debug: npx camoufox-browser@0.1.0 tab_list --session default");
  // A known cause adds its hint and a retry line naming the runner in place of the debug line.
  EXPECT_EQ(start_failure_text("node: error while loading shared libraries: libfoo.so", "npx"),
            "Camoufox daemon failed to start.\n\nnode: error while loading shared libraries: "
            "libfoo.so\n\nMissing Linux system libraries.\n\n"
            "Try: rm -rf ~/Library/Caches/camoufox && npx talvoren run");
}

}  // namespace
}  // namespace talvoren::agent
