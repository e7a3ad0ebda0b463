/*
 * Tests the browser setup routines: whether the browser cache is complete, running the package
 * runner's fetch with its failure text, its one retry and its summary line, the package check, the
 * global npm install, and the search for the daemon script. Each test first scripts the fixture's
 * npx or npm through fake() and only then calls the routine, because the scripts are read from the
 * environment when the command runs. Each test then checks the returned value, the exact log
 * messages captured in `logs`, and the command lines recorded in calls.log.
 */
#include "agent/browser_setup.hpp"

#include <cerrno>

#include "agent/browser_stand_ins.hpp"
#include "support/os_error.hpp"

namespace talvoren::agent {
namespace {

using support::log::Level;
using testing::BrowserStandIns;

// Adds a complete-fetch script and a plain view of the log to the shared fixture.
class BrowserSetupTest : public BrowserStandIns {
 protected:
  // Shell text that creates both cache entries that is_browser_installed() looks for, so a fetch
  // using it counts as complete and is not retried. It ends in "; " so that a test can append its
  // own output lines.
  static constexpr const char* kCompleteFetch =
      "mkdir -p $HOME/.cache/camoufox && : > $HOME/.cache/camoufox/version.json && "
      ": > $HOME/.cache/camoufox/camoufox; ";

  // Keeps only the message text of each captured record, dropping level and target, so a test can
  // compare the exact order of log lines.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : logs.records()) out.push_back(r.message);
    return out;
  }
};

// Both version.json and the browser file must exist. Each step adds or removes one of them, and
// the result turns true only while both are present.
TEST_F(BrowserSetupTest, BrowserIsInstalledOnlyWithBothEntries) {
  EXPECT_EQ(browser_cache_dir(), home.path() / ".cache" / "camoufox");
  EXPECT_FALSE(is_browser_installed());
  testing::write_file(cache() / "version.json", "{}");
  EXPECT_FALSE(is_browser_installed());
  testing::write_file(cache() / "camoufox", "");
  EXPECT_TRUE(is_browser_installed());
  std::filesystem::remove(cache() / "version.json");
  EXPECT_FALSE(is_browser_installed());
}

// One failing-fetch case: its test name, the shell script the fetch runs, and the expected error
// text.
struct FailedFetch {
  const char* name;
  const char* script;
  const char* error;
};
// The case's name, where the test list would otherwise show its bytes.
void PrintTo(const FailedFetch& c, std::ostream* os) { *os << c.name; }

class FailedFetchTest : public BrowserSetupTest,
                        public ::testing::WithParamInterface<FailedFetch> {};

// A single line in calls() shows that a nonzero exit is reported at once, with no retry.
TEST_P(FailedFetchTest, ReportsExitCodeAndDetailWithoutRetry) {
  fake("FAKE_FETCH", GetParam().script);
  auto result = run_fetch(stand_in_runner(), "0.11.0");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GetParam().error);
  EXPECT_EQ(calls(), "npx --yes camoufox-js@0.11.0 fetch\n");
}

// Each error is "exit N: " followed by a detail. In the first case the detail is the stderr line
// "Error: rate limit", not the later "see log" and not the lowercase "x error 1". If stderr has no
// such line the detail is "(check output)". With stderr empty, the last stdout line is used. With
// no output at all it is "(unknown)". A shell killed by a signal reports exit -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedFetchTest,
    ::testing::Values(FailedFetch{"LastErrorLineOfStderr",
                                  "echo out; echo 'x error 1' >&2; echo 'Error: rate limit' >&2; "
                                  "echo 'see log' >&2; exit 3",
                                  "exit 3: Error: rate limit"},
                      FailedFetch{"StderrWithoutError", "echo 'something odd' >&2; exit 2",
                                  "exit 2: (check output)"},
                      FailedFetch{"LastLineOfStdout", "echo first; echo 'last out'; exit 1",
                                  "exit 1: last out"},
                      FailedFetch{"NoOutput", "exit 1", "exit 1: (unknown)"},
                      FailedFetch{"KilledBySignal", "kill -9 $$", "exit -1: (unknown)"}),
    [](const auto& p) { return std::string(p.param.name); });

// A runner path that does not exist fails with the runner and package named, followed by the OS
// text for ENOENT.
TEST_F(BrowserSetupTest, MissingRunnerIsNamed) {
  auto result = run_fetch("/nonexistent/npx", "0.11.0");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "'/nonexistent/npx camoufox-js' not found: " + support::os_error_text(ENOENT));
}

// Case 1: the stdout line "Camoufox 135" is passed over and the stderr line wins. Case 2: the
// stdout line wins over stderr "Complete". Case 3: neither "Complete" nor "done" counts, so the
// fixed text "Fetch completed" is returned.
TEST_F(BrowserSetupTest, SummaryIsTheLastTellingLineOfStdoutThenStderr) {
  struct Case {
    const char* output;
    const char* summary;
  };
  for (const Case& c :
       {Case{"echo 'Camoufox 135'; echo 'download complete' >&2", "download complete"},
        Case{"echo 'Downloaded to cache'; echo 'Complete' >&2", "Downloaded to cache"},
        Case{"echo 'Complete'; echo 'done' >&2", "Fetch completed"}}) {
    // Each pass starts with no cache and without the calls.log.fetched record left by the previous
    // pass.
    std::filesystem::remove_all(cache());
    std::filesystem::remove(home.path() / "calls.log.fetched");
    fake("FAKE_FETCH", std::string(kCompleteFetch) + c.output);
    auto result = run_fetch(stand_in_runner(), "0.11.0");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.summary);
  }
}

// A cache directory holding neither version.json nor the browser file is deleted before the fetch.
// If the directory were still there, the script's test would print "cache left" and change both
// the summary and the stdout log line.
TEST_F(BrowserSetupTest, IncompleteCacheIsRemovedBeforeTheFetch) {
  testing::write_file(cache() / "marker", "");
  fake("FAKE_FETCH", std::string("[ -e $HOME/.cache/camoufox ] && echo 'cache left'; ") +
                         kCompleteFetch + "echo Installed");
  auto result = run_fetch(stand_in_runner(), "0.11.0");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "Installed");
  const auto cache_text = cache().string();
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "Removing incomplete cache at " + cache_text,
                            "Will re-download fresh",
                            "camoufox-js fetch stdout: Installed",
                        }));
}

// A cache that already has version.json is not removed, and the fetch is not retried. The missing
// browser file is only logged after the fetch, and the call still succeeds with the stdout
// summary.
TEST_F(BrowserSetupTest, MissingBrowserAfterFetchIsOnlyAWarning) {
  testing::write_file(cache() / "version.json", "{}");
  EXPECT_FALSE(is_browser_installed());
  fake("FAKE_FETCH", "echo 'Camoufox ready'; echo 'warn: slow' >&2");
  auto result = run_fetch(stand_in_runner(), "0.11.0");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "Camoufox ready");
  EXPECT_TRUE(std::filesystem::exists(cache() / "version.json"));
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "camoufox-js fetch stdout: Camoufox ready",
                            "camoufox-js fetch stderr: warn: slow",
                            "version.json exists but browser binary missing — possibly corrupted "
                            "download",
                        }));
}

// The first run exits 0 but writes no version.json, so the fetch runs once more using
// FAKE_FETCH_RETRY. The result is still the first run's summary, while the retry's output is
// logged under a "Retry" prefix.
TEST_F(BrowserSetupTest, RetriesOnceWhenTheFirstRunLeavesNoVersionFile) {
  fake("FAKE_FETCH", "echo 'Camoufox fetched'");
  fake("FAKE_FETCH_RETRY", std::string(kCompleteFetch) + "echo 'retry ok'; echo 'retry note' >&2");
  auto result = run_fetch(stand_in_runner(), "0.11.0");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, "Camoufox fetched");
  const auto cache_text = cache().string();
  EXPECT_EQ(messages(),
            (std::vector<std::string>{
                "camoufox-js fetch stdout: Camoufox fetched",
                "camoufox-js exited 0 but version.json not found at " + cache_text,
                "This usually means the GitHub release download failed. Retrying once...",
                "Retry stdout: retry ok",
                "Retry stderr: retry note",
            }));
  EXPECT_TRUE(logs.contains(Level::Warn,
                            "This usually means the GitHub release download failed. "
                            "Retrying once..."));
  EXPECT_EQ(calls(), "npx --yes camoufox-js@0.11.0 fetch\nnpx --yes camoufox-js@0.11.0 fetch\n");
}

// The retry also leaves no version.json, even though it exits 0. The error then shows both
// outputs, with an empty stdout printed as "(empty)", and builds the manual command from the
// runner path that was passed in.
TEST_F(BrowserSetupTest, FailedRetryExplainsWhatToTry) {
  fake("FAKE_FETCH", "exit 0");
  fake("FAKE_FETCH_RETRY", "echo 'API rate limit exceeded' >&2");
  const std::string runner = stand_in_runner();
  auto result = run_fetch(runner, "0.11.0");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Download failed after retry.\n"
            "  stdout: (empty)\n"
            "  stderr: API rate limit exceeded\n"
            "  cache: " +
                cache().string() +
                "\n"
                "\n"
                "This is likely a network/GitHub rate-limit issue.\n"
                "Try manually:\n"
                "  export GITHUB_TOKEN=your_token\n"
                "  " +
                runner + " --yes camoufox-js@0.11.0 fetch");
}

// The runner is called with `<package>@<version> --version`. Only exit 0 counts as installed, and
// output does not matter. A runner that cannot be started gives false rather than an error.
TEST_F(BrowserSetupTest, PackageCheckRunsTheRunnerWithVersion) {
  fake("FAKE_PKG_CHECK", "exit 0");
  EXPECT_TRUE(is_npm_package_installed(stand_in_runner(), "camoufox-browser", "0.1.0"));
  EXPECT_EQ(calls(), "npx --yes camoufox-browser@0.1.0 --version\n");
  fake("FAKE_PKG_CHECK", "echo fine; exit 1");
  EXPECT_FALSE(is_npm_package_installed(stand_in_runner(), "camoufox-browser", "0.1.0"));
  EXPECT_FALSE(is_npm_package_installed("/nonexistent/npx", "camoufox-browser", "0.1.0"));
}

// The install runs `npm install -g` through npm on PATH, not through the runner. On failure the
// error is the last stderr line, or "(unknown)" when stderr is empty.
TEST_F(BrowserSetupTest, GlobalInstall) {
  fake("FAKE_NPM_INSTALL", "echo 'added 1 package'");
  EXPECT_EQ(install_npm_package("camoufox-browser", "0.1.0"), "camoufox-browser@0.1.0 installed");
  EXPECT_EQ(calls(), "npm install -g camoufox-browser@0.1.0\n");

  fake("FAKE_NPM_INSTALL",
       "echo 'npm error code E404' >&2; echo 'npm error 404 Not Found' >&2; exit 1");
  EXPECT_EQ(install_npm_package("camoufox-browser", "0.1.0").error(), "npm error 404 Not Found");
  fake("FAKE_NPM_INSTALL", "echo 'only stdout'; exit 1");
  EXPECT_EQ(install_npm_package("camoufox-browser", "0.1.0").error(), "(unknown)");

  // A PATH made of one empty directory leaves no npm to start. set_env keeps the change only for
  // the rest of this test.
  const testing::TempDir empty;
  set_env("PATH", empty.path().string());
  EXPECT_EQ(install_npm_package("camoufox-browser", "0.1.0").error(),
            "npm not found: " + support::os_error_text(ENOENT));
}

// The printf prints the root followed by an empty line. The expected path shows that the blank
// trailing lines are dropped before the root is used.
TEST_F(BrowserSetupTest, FindsTheDaemonUnderTheGlobalRoot) {
  plant_daemon_js();
  fake("FAKE_NPM_ROOT", "printf '%s\\n\\n' " + npm_root().string());
  const auto expected = npm_root() / "camoufox-browser" / "dist" / "daemon.js";
  EXPECT_EQ(find_daemon_js(), expected);
  EXPECT_TRUE(logs.contains(Level::Info, "Found daemon at " + expected.string()));
}

// npm reports a root that lacks the package, so the search moves on to the node-version
// directories under HOME. The log line marks the find with " (fallback)".
TEST_F(BrowserSetupTest, FallsBackToUsualGlobalDirectories) {
  fake("FAKE_NPM_ROOT", "echo $HOME/nowhere");
  const auto fallback =
      home.path() / ".nvm/versions/node/v24/lib/node_modules/camoufox-browser/dist/daemon.js";
  testing::write_file(fallback, "");
  EXPECT_EQ(find_daemon_js(), fallback);
  EXPECT_TRUE(logs.contains(Level::Info, "Found daemon at " + fallback.string() + " (fallback)"));
}

// Case 1: a root without daemon.js names the path it tried. Case 2: no output gives an empty root,
// so the tried path is relative. Case 3: a nonzero exit fails even though a root was printed. With
// no npm at all, the error is about the global root.
TEST_F(BrowserSetupTest, DaemonSearchFailures) {
  struct Case {
    const char* root_script;
    std::string error;
  };
  const std::string not_found =
      "camoufox-browser daemon.js not found.\nTried: {}\nAnd fallback paths.\n"
      "Run: npm install -g camoufox-browser@0.1.0";
  // Puts the tried path where "{}" stands in the message template.
  const auto with = [&](const std::string& tried) {
    return not_found.substr(0, not_found.find("{}")) + tried +
           not_found.substr(not_found.find("{}") + 2);
  };
  for (const Case& c : {
           Case{"echo $HOME/nowhere",
                with((home.path() / "nowhere/camoufox-browser/dist/daemon.js").string())},
           Case{"true", with("camoufox-browser/dist/daemon.js")},
           Case{"echo /usr/lib; exit 1", "npm root -g failed"},
       }) {
    fake("FAKE_NPM_ROOT", c.root_script);
    auto result = find_daemon_js();
    ASSERT_FALSE(result.has_value()) << c.root_script;
    EXPECT_EQ(result.error(), c.error);
  }

  const testing::TempDir empty;
  set_env("PATH", empty.path().string());
  EXPECT_EQ(find_daemon_js().error(),
            "Cannot find npm global root: " + support::os_error_text(ENOENT));
}

}  // namespace
}  // namespace talvoren::agent
