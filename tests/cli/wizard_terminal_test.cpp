// `setup` and `platform configure` on a real terminal: the binary runs in a
// tmux pane with a temporary HOME, and the test answers each prompt once it
// shows, as a user would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/loopback_server.hpp"
#include "common/test_util.hpp"
#include "common/tmux_server.hpp"
#include "core/config_loader.hpp"
#include "support/text.hpp"

namespace talvoren {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::split_lines;
using testing::TempDir;
using testing::TmuxServer;

// Wraps text in single quotes so the pane's shell takes it as one word without expansion. No
// escaping is done; every text passed here contains no single quote.
std::string sh_quote(const std::string& text) { return "'" + text + "'"; }

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// What a secret prompt shows for `secret`: one "*" a character.
std::string stars(std::string_view secret) {
  // Counts UTF-8 characters rather than bytes.
  std::string shown;
  for (const char c : secret)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) shown += '*';
  return shown;
}

// A provider on loopback that knows the model list under "/v1" and Ollama's
// native tag list; every other path is a 404.
testing::LoopbackServer make_provider() {
  // The server picks its own port (read via port()). Both handlers answer with an empty list,
  // which is enough for the wizard's connection test to pass on those paths.
  return testing::LoopbackServer([](httplib::Server& s) {
    s.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"data":[]})", "application/json");
    });
    s.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"models":[]})", "application/json");
    });
  });
}

// One wizard run in a tmux pane. The pane's PATH holds stand-ins only: `npx`
// (so the written file has a browser table), a `which` made of shell
// built-ins, and `systemctl` when the service may be installed.
class WizardPane {
 public:
  // `xdg_config_home`, when given, is set for the program; else it is unset.
  WizardPane(const fs::path& home, const std::string& args, bool with_systemctl,
             const std::optional<std::string>& xdg_config_home = std::nullopt)
      : home_(home) {
    // npx only has to exist on PATH and exits 1 at once; its path is what the expected file
    // records as node_path.
    const fs::path bin = home / "bin";
    testing::write_script(bin / "npx", "#!/bin/sh\nexit 1\n");
    // Splits PATH on ":" and prints the first executable match. Only shell built-ins are used,
    // because PATH holds nothing but this bin directory and, optionally, the fixtures.
    testing::write_script(bin / "which",
                          "#!/bin/sh\nIFS=:\nfor dir in $PATH; do\n"
                          "  [ -x \"$dir/$1\" ] && { printf '%s\\n' \"$dir/$1\"; exit 0; }\n"
                          "done\nexit 1\n");
    std::string path = bin.string();
    // The fixtures' bin directory is added only when with_systemctl is set; without it, the
    // service install has no systemctl to find.
    if (with_systemctl) path += ":" + std::string(TALVOREN_FIXTURES) + "/bin";
    // Files left by an earlier pane in the same home would let status() or pid() return at once
    // with stale values.
    for (const fs::path& file : {status_file(), pid_file(), modes_file()}) fs::remove(file);
    // The program's pid is kept for signalling it, and the terminal's modes
    // as the program left them are read once it has ended.
    const std::string command =
        "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " + sh_quote(pid_file().string()) +
        " env -u XDG_CONFIG_HOME -u TALVOREN_CONFIG " +
        (xdg_config_home ? "XDG_CONFIG_HOME=" + sh_quote(*xdg_config_home) + " " : "") +
        "HOME=" + sh_quote(home.string()) + " PATH=" + sh_quote(path) +
        " NO_COLOR=1 TALVOREN_LOG=info USER=tester " + sh_quote(TALVOREN_BINARY) + " " + args +
        "; status=$?; stty -a > " + sh_quote(modes_file().string()) + "; echo $status > " +
        sh_quote(status_file().string()) + "; echo \"[exit $status]\"";
    // The pane stays after the program ends, so that its last lines can be read.
    started_ = tmux_
                   .tmux({"new-session", "-d", "-s", "main", "-x", "200", "-y", "50", command, ";",
                          "set-option", "-t", "main", "remain-on-exit", "on"})
                   .exit_code == 0;
  }

  // Tests assert this before answering, since a pane that never started would only time out at the
  // first prompt.
  bool started() const { return started_; }

  // Waits until the line the cursor is on (trailing blanks dropped) equals
  // `prompt`.
  bool shows(std::string_view prompt) const {
    // Compares against the line under the cursor, not the whole output, so a prompt text left
    // higher up in the scrollback does not count as the current prompt.
    if (eventually([&] { return cursor_line() == prompt; })) return true;
    // The failure is non-fatal and shows the whole pane; the false return lets the caller's ASSERT
    // stop the test.
    ADD_FAILURE() << "no prompt \"" << prompt << "\" on:\n" << output();
    return false;
  }
  // Once `prompt` shows, types `text` and Enter. `erase` Backspaces come first.
  bool answer(std::string_view prompt, const std::string& text, std::size_t erase = 0) {
    if (!shows(prompt)) return false;
    if (erase > 0) {
      std::vector<std::string> keys{"send-keys", "-t", "main"};
      keys.insert(keys.end(), erase, "BSpace");
      tmux_.tmux(keys);
    }
    // "-l" sends the text literally, so words such as "Enter" are not read as key names. "--"
    // keeps a text like "-1" from being taken as an option. An empty text sends only Enter, which
    // accepts the default.
    if (!text.empty()) tmux_.tmux({"send-keys", "-t", "main", "-l", "--", text});
    tmux_.tmux({"send-keys", "-t", "main", "Enter"});
    return true;
  }
  // `name` is a tmux key name such as "C-d" or "Escape", not literal text.
  void key(const std::string& name) { tmux_.tmux({"send-keys", "-t", "main", name}); }

  // The exit status once the program has ended.
  std::string status() {
    // Waits for the newline that `echo` writes last, so partial content is not read. If the wait
    // times out, whatever is in the file is returned and the caller's comparison fails.
    eventually([&] { return testing::read_file(status_file()).ends_with("\n"); });
    return testing::read_file(status_file());
  }
  // Once it has started: the program's process id.
  pid_t pid() const {
    eventually([&] { return testing::read_file(pid_file()).ends_with("\n"); });
    // The "0" prefix keeps stol from throwing on an empty file: "" gives 0, which callers reject
    // with ASSERT_GT, and "1234\n" gives 1234.
    return static_cast<pid_t>(std::stol("0" + testing::read_file(pid_file())));
  }
  // After `status`: the terminal's modes as `stty -a` showed them right
  // after the program ended, each setting a word ("icanon", "-echo").
  std::set<std::string> terminal_modes() const {
    std::istringstream words(testing::read_file(modes_file()));
    // Splits on whitespace, so "echo" in the set means echo was on and "-echo" means it was off.
    // Other stty words such as speeds also end up in the set but are never looked up.
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  }
  // The pane's title, as the program may have set it.
  std::string title() const { return tmux_.query("#{pane_title}"); }
  // Everything the pane has shown, wrapped lines joined, trailing blanks of
  // each line dropped.
  std::string output() const {
    // "-J" joins wrapped lines, and "-S -" starts from the top of the history, so lines that
    // scrolled off the screen are included.
    const std::string text = tmux_.tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "main"}).out;
    std::string out;
    for (std::string line : split_lines(text)) {
      // A line of only spaces gives npos; npos + 1 wraps to 0, so the line becomes empty rather
      // than throwing.
      line.erase(line.find_last_not_of(' ') + 1);
      out += line + "\n";
    }
    return out;
  }

 private:
  fs::path status_file() const { return home_ / "exit-status"; }
  fs::path pid_file() const { return home_ / "pid"; }
  fs::path modes_file() const { return home_ / "terminal-modes"; }
  std::string cursor_line() const {
    const auto lines = split_lines(tmux_.screen());
    // The "0" prefix turns an empty query into row 0. A row past the captured lines yields "", so
    // shows() keeps polling.
    const std::size_t row = std::stoul("0" + tmux_.query("#{cursor_y}"));
    return row < lines.size() ? lines[row] : "";
  }

  fs::path home_;
  TmuxServer tmux_;
  bool started_ = false;
};

// One row per provider preset. `menu` is the 1-based menu number and also indexes `ids` and
// `hints`. `masked` is the key as the summary shows it; for "gq" that is the whole key on both
// sides of the ellipsis.
struct SetupRun {
  std::string name;
  int menu;
  std::string preset_url;  // the default shown, erased before the loopback one is typed
  std::string base_path;   // after the loopback address
  bool localhost;          // "localhost" in place of 127.0.0.1
  std::string key;
  std::string masked;
  std::string model;
  std::string temperature;  // typed over "0.7"; empty keeps it
  // The typed temperature is clamped: OpenAI's "1" shows as "1" and is written "1.0", Gemini's "3"
  // becomes 2 and "2.0", OpenRouter's "-1" becomes 0 and "0.0".
  std::string summary_temperature, file_temperature;
  bool reachable;
  bool install;  // accept the service offer
};

// merge_system and no_tools are true only for the localhost run. node_path is the npx that
// WizardPane writes into HOME/bin.
std::string expected_file(const SetupRun& run, const std::string& id, const std::string& url,
                          const fs::path& home) {
  const bool local = run.localhost;
  return "[provider]\nkind = \"" + id + "\"\nbase_url = \"" + url + "\"\napi_key = \"" + run.key +
         "\"\nmodel = \"" + run.model + "\"\ntemperature = " + run.file_temperature +
         "\nmax_tokens = 4096\nmerge_system = " + (local ? "true" : "false") +
         "\nno_tools = " + (local ? "true" : "false") +
         "\n\n[agent]\nname = \"talvoren\"\n\n[browser]\nnode_path = \"" +
         (home / "bin" / "npx").string() + "\"\n";
}

// Runs the full wizard once per preset, each in a fresh home and a fresh pane, against one shared
// loopback provider.
TEST(WizardTerminalTest, SetupOncePerPreset) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  auto provider = make_provider();
  const std::string port = std::to_string(provider.port());
  const SetupRun runs[] = {
      {"OpenAI", 1, "https://api.openai.com/v1", "/v1", false, "sk-test-key-12345", "sk-…2345",
       "gpt-4o", "1", "1", "1.0", true, false},
      {"Anthropic", 2, "https://api.anthropic.com/v1", "/missing", false, "ak-1", "ak-…ak-1",
       "claude-sonnet-4-20250514", "", "0.7", "0.7", false, false},
      {"Ollama", 3, "http://localhost:11434", "", true, "", "(none)", "llama3", "", "0.7", "0.7",
       true, false},
      {"Google Gemini", 4, "https://generativelanguage.googleapis.com/v1", "/v1", false,
       "gk-abcdef", "gk-…cdef", "gemini-2.0-flash", "3", "2", "2.0", true, true},
      {"DeepSeek", 5, "https://api.deepseek.com/v1", "/v1", false, "", "(none)", "deepseek-chat",
       "", "0.7", "0.7", false, false},
      {"OpenRouter", 6, "https://openrouter.ai/api/v1", "/v1", false, "or-key-é9876", "or-…9876",
       "openai/gpt-4o", "-1", "0", "0.0", true, false},
      {"Groq", 7, "https://api.groq.com/openai/v1", "/v1", false, "gq", "gq…gq", "llama3-70b-8192",
       "", "0.7", "0.7", true, true},
  };
  const std::string ids[] = {"openai",   "anthropic",  "ollama", "google-gemini",
                             "deepseek", "openrouter", "groq"};
  const std::string hints[] = {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "OLLAMA_API_KEY (optional)",
                               "GEMINI_API_KEY", "DEEPSEEK_API_KEY",  "OPENROUTER_API_KEY",
                               "GROQ_API_KEY"};
  for (const SetupRun& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir home;
    // Groq's offer is accepted without any systemctl: the installation fails.
    const bool with_systemctl = run.name != "Groq";
    WizardPane pane(home.path(), "setup", with_systemctl);
    ASSERT_TRUE(pane.started());
    // Ollama's run uses "localhost", which the wizard detects as a local Ollama. The Anthropic run
    // appends "/missing", a path the server answers with 404, so its connection test fails.
    const std::string url = std::string("http://") + (run.localhost ? "localhost" : "127.0.0.1") +
                            ":" + port + run.base_path;
    // menu is 1-based while the arrays are 0-based.
    const std::string hint = hints[run.menu - 1];

    ASSERT_TRUE(pane.answer("Enter choice [0-7]:", std::to_string(run.menu)));
    ASSERT_TRUE(pane.answer("Base URL: " + run.preset_url, url, run.preset_url.size()));
    ASSERT_TRUE(pane.answer("API Key:", run.key));
    ASSERT_TRUE(pane.answer("Model: " + run.model, ""));
    // Three Backspaces clear "0.7", but only when a new value is typed; an empty answer keeps the
    // default.
    ASSERT_TRUE(pane.answer("Temperature (0.0-2.0): 0.7", run.temperature,
                            run.temperature.empty() ? 0 : 3));
    ASSERT_TRUE(pane.answer("Max Tokens: 4096", ""));
    ASSERT_TRUE(pane.answer("Save this configuration? [Y/n]:", ""));
    ASSERT_TRUE(pane.answer("Write config file? [Y/n]:", ""));
    ASSERT_TRUE(pane.answer("Install TalVoren system service (auto-start on boot)? [y/N]:",
                            run.install ? "y" : ""));
    // Exit status 0 is expected in every row, including Groq, whose service install fails.
    EXPECT_EQ(pane.status(), "0\n");

    const std::string out = pane.output();
    const fs::path file = home / ".config" / "talvoren" / "config.toml";
    // Each prompt line ends at the left margin: the hint is not pushed right.
    const std::string key_line = run.key.empty() ? "API Key:" : "API Key: " + stars(run.key);
    EXPECT_TRUE(contains(out, "\nBase URL: " + url + "\n  (Hint: set via " + hint +
                                  " env var or enter now)\n" + key_line + "\nModel: "))
        << out;
    // Short keys show whole in their masked form.
    if (run.key.size() > 7) {
      // Longer keys may appear nowhere, neither in the prompt echo nor in the summary. "ak-1" and
      // "gq" do show whole in their masked forms.
      EXPECT_FALSE(contains(out, run.key)) << out;
    }
    std::string summary = "  Provider:    " + run.name + "\n  Base URL:    " + url +
                          "\n  API Key:     " + run.masked + "\n  Model:       " + run.model +
                          "\n  Temperature: " + run.summary_temperature + "\n  Max Tokens:  4096\n";
    // Local runs add two summary lines, which appear before the blank line that precedes the save
    // question.
    if (run.localhost) summary += "  Merge System: true\n  No Tools:    true\n";
    EXPECT_TRUE(contains(out, summary + "\nSave this configuration?")) << out;
    EXPECT_EQ(contains(out, "ℹ️  Local Ollama detected: merge_system=true, no_tools=true"),
              run.localhost);
    EXPECT_TRUE(
        contains(out, run.reachable
                          ? "ℹ️  Running connection test...\n✅ Connection successful!\n"
                          : "ℹ️  Running connection test...\n⚠️ Connection test failed — "
                            "config will still be saved.\n  (You can retry later or "
                            "adjust settings manually)\n"))
        << out;
    EXPECT_TRUE(contains(out, "✅ Configuration saved to " + file.string() + "\n")) << out;

    // This line follows a declined offer and a failed install, but not a successful one.
    const std::string later = "  You can install later with: talvoren service install\n";
    if (!run.install) {
      // When the offer is declined with Enter, the prompt line ends right after the colon, and the
      // hint comes next.
      EXPECT_TRUE(contains(out, "[y/N]:\n" + later)) << out;
    } else if (with_systemctl) {
      EXPECT_TRUE(contains(out, "ℹ️  Installing system service...\n")) << out;
      EXPECT_TRUE(contains(out, "✅ Service installed! (init: systemd)\n")) << out;
      EXPECT_FALSE(contains(out, later)) << out;
    } else {
      EXPECT_TRUE(contains(out, "⚠️ Could not install service: ")) << out;
      EXPECT_TRUE(contains(out, later)) << out;
    }

    const std::string ending =
        run.reachable ? "\n✅ Setup complete! Provider '" + run.name + "' configured successfully.\n"
                      : "\n⚠️  Setup saved but connection test failed for '" + run.name +
                            "'.\n   Check your API key and base URL, then try again.\n";
    // The closing message depends only on the connection test, and the config path always follows
    // it.
    EXPECT_TRUE(contains(out, ending + "   Config: " + file.string() + "\n")) << out;

    EXPECT_EQ(testing::read_file(file), expected_file(run, ids[run.menu - 1], url, home.path()));
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Written with mode 0600, since the file may hold an API key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Loads the file back through the real loader, to check that the written TOML parses and keeps
    // the model.
    auto loaded = core::load_and_convert_config(file);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->model, run.model);
  }
}

// A file that already exists must survive each way of cancelling, and no connection test may
// start.
TEST(WizardTerminalTest, SetupCancelledWritesNothing) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  enum class How { DeclineSave, EscAtTheKey, CtrlDAtTheMenu };
  struct Case {
    std::string name;
    How how;
    std::string tail;
  };
  const Case cases[] = {
      {"declined save", How::DeclineSave, "[Y/n]: n\nℹ️  Setup cancelled.\nSetup cancelled.\n"},
      {"Esc at the key", How::EscAtTheKey, "API Key:\nSetup cancelled.\n"},
      {"Ctrl-D at the menu", How::CtrlDAtTheMenu,
       "Enter choice [0-7]:\nℹ️  Setup cancelled.\nSetup cancelled.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    const fs::path file = home / ".config" / "talvoren" / "config.toml";
    testing::write_file(file, "kept = true\n");
    WizardPane pane(home.path(), "setup", false);
    ASSERT_TRUE(pane.started());
    if (c.how == How::CtrlDAtTheMenu) {
      ASSERT_TRUE(eventually([&] { return contains(pane.output(), "Enter choice [0-7]:"); }));
      // Ctrl-D at the menu gives end of input, the same outcome as an empty pipe in the piped
      // tests.
      pane.key("C-d");
    } else {
      ASSERT_TRUE(pane.answer("Enter choice [0-7]:", "1"));
      // Accepts the preset URL unchanged.
      ASSERT_TRUE(pane.answer("Base URL: https://api.openai.com/v1", ""));
    }
    if (c.how == How::DeclineSave) {
      ASSERT_TRUE(pane.answer("API Key:", "sk"));
      ASSERT_TRUE(pane.answer("Model: gpt-4o", ""));
      ASSERT_TRUE(pane.answer("Temperature (0.0-2.0): 0.7", ""));
      ASSERT_TRUE(pane.answer("Max Tokens: 4096", ""));
      ASSERT_TRUE(pane.answer("Save this configuration? [Y/n]:", "n"));
    } else if (c.how == How::EscAtTheKey) {
      ASSERT_TRUE(eventually([&] { return contains(pane.output(), "API Key:"); }));
      // Escape at the key prompt cancels without the info line, which matches the tail expected
      // for this case.
      pane.key("Escape");
    }
    EXPECT_EQ(pane.status(), "0\n");
    const std::string out = pane.output();
    EXPECT_TRUE(contains(out, c.tail)) << out;
    EXPECT_FALSE(contains(out, "Running connection test")) << out;
    EXPECT_EQ(testing::read_file(file), "kept = true\n");
  }
}

// Kills the binary while a text prompt holds the terminal raw, and checks that the terminal comes
// back usable.
TEST(WizardTerminalTest, ASignalAtAPromptGivesTheTerminalBack) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir home;
    WizardPane pane(home.path(), "setup", false);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.answer("Enter choice [0-7]:", "1"));
    // The Base URL prompt holds the terminal in raw mode once it shows.
    ASSERT_TRUE(pane.shows("Base URL: https://api.openai.com/v1"));
    const pid_t pid = pane.pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, signal_number), 0);
    // The outer shell reports a child killed by signal N as 128 + N, e.g. "143" for SIGTERM (15),
    // "129" for SIGHUP and "130" for SIGINT.
    EXPECT_EQ(pane.status(), std::to_string(128 + signal_number) + "\n");
    const auto modes = pane.terminal_modes();
    // Raw mode turns these four off; all of them must be on again in the stty snapshot the outer
    // shell took right after the binary ended.
    for (const char* mode : {"icanon", "echo", "opost", "isig"}) {
      EXPECT_TRUE(modes.contains(mode)) << mode << " is off";
    }
    // The prompt's line was ended: what the shell writes next starts a line
    // of its own.
    EXPECT_TRUE(contains("\n" + pane.output(), "\nBase URL: https://api.openai.com/v1\n"))
        << pane.output();
  }
}

// Answers `setup` for OpenAI at the loopback provider, up to writing the file.
void answer_openai_setup(WizardPane& pane, int port) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  ASSERT_TRUE(pane.answer("Enter choice [0-7]:", "1"));
  ASSERT_TRUE(pane.answer("Base URL: https://api.openai.com/v1", url, 25));
  ASSERT_TRUE(pane.answer("API Key:", "sk-key"));
  ASSERT_TRUE(pane.answer("Model: gpt-4o", ""));
  ASSERT_TRUE(pane.answer("Temperature (0.0-2.0): 0.7", ""));
  ASSERT_TRUE(pane.answer("Max Tokens: 4096", ""));
  ASSERT_TRUE(pane.answer("Save this configuration? [Y/n]:", ""));
  ASSERT_TRUE(pane.answer("Write config file? [Y/n]:", ""));
}

// A regular file blocks the config directory, so writing fails after every question has been
// answered.
TEST(WizardTerminalTest, SetupEndsWithStatusZeroWhenTheFileCannotBeWritten) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  auto provider = make_provider();
  TempDir home;
  // Where the configuration directory would go stands a file: even root
  // cannot make the directory.
  testing::write_file(home / ".config" / "talvoren", "not a directory\n");
  WizardPane pane(home.path(), "setup", false);
  ASSERT_TRUE(pane.started());
  answer_openai_setup(pane, provider.port());
  // Stops here if answer_openai_setup hit a fatal assertion, which does not end this test by
  // itself.
  if (::testing::Test::HasFatalFailure()) return;
  // The error is reported, yet the exit status stays 0.
  EXPECT_EQ(pane.status(), "0\n");
  const std::string out = pane.output();
  EXPECT_TRUE(contains(out, "ERROR talvoren: Setup wizard failed: ")) << out;
  EXPECT_TRUE(contains(out, "\nSetup error: ")) << out;
  EXPECT_FALSE(contains(out, "Configuration saved to")) << out;
  // The service offer is never made once the write has failed.
  EXPECT_FALSE(contains(out, "System Service")) << out;
  EXPECT_EQ(testing::read_file(home / ".config" / "talvoren"), "not a directory\n");
}

// The install warning quotes its error, and the error a path from the
// environment: shown as text, its sequences neither retitle nor clear the
// terminal.
TEST(WizardTerminalTest, TheInstallWarningShowsNoTerminalControl) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  auto provider = make_provider();
  TempDir home;
  // The systemd user directory would go below a file: it cannot be made.
  testing::write_file(home / "blocker", "a file\n");
  // The path runs under a regular file, so the systemd user directory beneath it cannot be made.
  // The bytes after "/x" are the sequences the comment above says would retitle and clear the
  // terminal.
  const std::string xdg = (home / "blocker").string() + "/x\x1b]0;pwned\x07\x1b[2J";
  WizardPane pane(home.path(), "setup", true, xdg);
  ASSERT_TRUE(pane.started());
  answer_openai_setup(pane, provider.port());
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(pane.answer("Install TalVoren system service (auto-start on boot)? [y/N]:", "y"));
  EXPECT_EQ(pane.status(), "0\n");
  const std::string out = pane.output();
  // The earlier text is still in the captured output, which shows that no clear took effect.
  EXPECT_TRUE(contains(out, "Running connection test...")) << "nothing was cleared:\n" << out;
  EXPECT_TRUE(contains(out,
                       "⚠️ Could not install service: IO error: Cannot create systemd user "
                       "dir " +
                           (home / "blocker").string() + "/x/systemd/user: "))
      << out;
  EXPECT_TRUE(contains(out, "  You can install later with: talvoren service install\n")) << out;
  // The title must not have been changed to the text embedded in the path.
  EXPECT_NE(pane.title(), "pwned");
}

// The `init` file and a file as `setup` writes it.
constexpr std::string_view kInitFile =
    "[agent]\nname = \"talvoren\"\nmodel = \"gpt-4o\"\nmax_tokens = 4096\ntemperature = 0.7\n"
    "system_prompt = \"You are TalVoren, an AI Agent Platform.\"\n\n[providers]\n"
    "default = \"openai\"\n\n[providers.openai]\napi_key = \"sk-your-api-key-here\"\n"
    "model = \"gpt-4o\"\n\n[platform]\ndefault = \"cli\"\n\n[memory]\nbackend = \"local\"";
// kInitFile ends without a final newline, so the wizard must add its table after a last line that
// has none.
constexpr std::string_view kSetupFile =
    "[provider]\nkind = \"openai\"\nbase_url = \"http://127.0.0.1:9/v1\"\napi_key = \"k\"\n"
    "model = \"gpt-4o\"\ntemperature = 0.7\nmax_tokens = 4096\nmerge_system = false\n"
    "no_tools = false\n\n[agent]\nname = \"talvoren\"\n";

// `existing` is the file written before the first round, or none. A token of nullopt means that
// bot is declined. loaded_guild is the guild_id expected after loading; it is nullopt when none
// may be written.
struct PlatformRun {
  std::string name;
  std::optional<std::string_view> existing;
  std::optional<std::string> telegram;  // answered at the prompt
  std::optional<std::string> discord;
  std::string guild;  // answered after the Discord token
  std::string summary;
  bool save = true;
  std::optional<std::uint64_t> loaded_guild = std::nullopt;
};

void answer_platform(WizardPane& pane, const PlatformRun& run) {
  // Telegram is declined with an explicit "n", while Discord below is declined with Enter taking
  // the [y/N] default.
  ASSERT_TRUE(pane.answer("Configure Telegram bot? [y/N]:", run.telegram ? "y" : "n"));
  if (run.telegram) {
    ASSERT_TRUE(pane.answer("Telegram Bot Token:", *run.telegram));
  }
  ASSERT_TRUE(pane.answer("Configure Discord bot? [y/N]:", run.discord ? "y" : ""));
  if (run.discord) {
    ASSERT_TRUE(pane.answer("Discord Bot Token:", *run.discord));
    // Asked only after a Discord token; "" skips it.
    ASSERT_TRUE(pane.answer("Discord Guild ID (optional — press Enter to skip):", run.guild));
  }
  ASSERT_TRUE(pane.answer("Save platform configuration? [Y/n]:", run.save ? "" : "n"));
}

TEST(WizardTerminalTest, PlatformConfigure) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  // Summaries show tokens after trimming. The 21-character Telegram token shows its first eight
  // and last four characters, while short tokens such as "tok" or "dc" show whole, followed by
  // "...". "+123" is accepted as guild 123. "9223372036854775808", one above the largest signed
  // 64-bit value, shows "guild: none".
  const PlatformRun runs[] = {
      {"telegram over no file", std::nullopt, "  123456:telegram-token  ", std::nullopt, "",
       "  Telegram: ✅ configured (token: 123456:t...oken)\n  Discord:  ❌ not configured\n"},
      {"discord over the init file", kInitFile, std::nullopt, "discord-token-abc", "+123",
       "  Telegram: ❌ not configured\n"
       "  Discord:  ✅ configured (token: discord-...-abc, guild: 123)\n",
       true, 123},
      {"both over a setup file", kSetupFile, "tg\"quote\\", "dc", "9223372036854775808",
       "  Telegram: ✅ configured (token: tg\"q...)\n"
       "  Discord:  ✅ configured (token: dc..., guild: none)\n"},
      {"neither over the init file", kInitFile, std::nullopt, std::nullopt, "",
       "  Telegram: ❌ not configured\n  Discord:  ❌ not configured\n"},
      {"declined save", kSetupFile, "tok", std::nullopt, "",
       "  Telegram: ✅ configured (token: tok...)\n  Discord:  ❌ not configured\n", false},
  };
  for (const PlatformRun& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir home;
    const fs::path file = home / ".config" / "talvoren" / "config.toml";
    if (run.existing) {
      testing::write_file(file, std::string(*run.existing));
      chmod(file.c_str(), 0644);
    }
    // A second run with the same answers must leave one set of tables.
    for (int round = 0; round < (run.save ? 2 : 1); ++round) {
      WizardPane pane(home.path(), "platform configure", false);
      ASSERT_TRUE(pane.started());
      answer_platform(pane, run);
      EXPECT_EQ(pane.status(), "0\n");
      const std::string out = pane.output();
      EXPECT_TRUE(contains(out, run.summary + "\nSave platform configuration?")) << out;
      // The "token saved" line follows the token prompt even in the declined run, so it does not
      // mean the file was written.
      EXPECT_EQ(contains(out, "✅ Telegram bot token saved\n"), run.telegram.has_value()) << out;
      for (const auto& [label, token] : {std::pair{"Telegram Bot Token: ", run.telegram},
                                         std::pair{"Discord Bot Token: ", run.discord}}) {
        if (!token) continue;
        // The echo has stars for the untrimmed token, padding spaces included.
        EXPECT_TRUE(contains(out, label + stars(*token) + "\n")) << out;
        const std::string_view kept = support::trim(*token);
        // Only trimmed tokens over 12 characters must be absent; shorter ones appear whole in the
        // summary.
        if (kept.size() > 12) {
          EXPECT_FALSE(contains(out, kept)) << out;
        }
      }
      EXPECT_EQ(contains(out, "✅ Discord bot configuration saved\n"), run.discord.has_value())
          << out;
      if (!run.save) {
        EXPECT_TRUE(contains(out,
                             "ℹ️  Platform configuration cancelled.\n"
                             "Platform configuration cancelled.\n"))
            << out;
        // Declining leaves the existing file untouched, byte for byte.
        EXPECT_EQ(testing::read_file(file), *run.existing);
        continue;
      }
      EXPECT_TRUE(contains(out, "✅ Platform config saved to " + file.string() + "\n")) << out;
      EXPECT_TRUE(contains(out,
                           "✅ Platform configuration saved!\n"
                           "   Run 'talvoren serve' to start the gateway.\n"))
          << out;
    }
    if (!run.save) continue;

    const std::string text = testing::read_file(file);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // 0600 even where the file had been 0644 before the wizard ran.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::size_t headers = 0;
    // After two saved rounds, exactly one "[platform]" line may remain.
    for (const auto& line : split_lines(text)) headers += line == "[platform]" ? 1 : 0;
    EXPECT_EQ(headers, 1u) << text;
    // guild_id is written only when the answer parsed to a value; "" and the out-of-range number
    // write none.
    EXPECT_EQ(contains(text, "guild_id"), run.loaded_guild.has_value()) << text;

    // With HOME set and XDG_CONFIG_HOME cleared, load_agent_config(), which takes no path, is
    // expected to find this same file and yield an equal result.
    testing::ScopedEnv home_env("HOME", home.path().string());
    testing::ScopedEnv xdg_env("XDG_CONFIG_HOME", std::nullopt);
    auto loaded = core::load_and_convert_config(file);
    ASSERT_TRUE(loaded) << loaded.error() << "\n" << text;
    EXPECT_EQ(core::load_agent_config(), *loaded);
    const auto& platform = loaded->platform;
    ASSERT_EQ(platform.telegram.has_value(), run.telegram.has_value()) << text;
    if (run.telegram) {
      // The Telegram token is stored trimmed. The Discord tokens in the table carry no padding, so
      // they are compared as typed.
      EXPECT_EQ(platform.telegram->bot_token, std::string(support::trim(*run.telegram)));
    }
    ASSERT_EQ(platform.discord.has_value(), run.discord.has_value()) << text;
    if (run.discord) {
      EXPECT_EQ(platform.discord->bot_token, *run.discord);
      EXPECT_EQ(platform.discord->guild_id, run.loaded_guild);
    }
  }
}

}  // namespace
}  // namespace talvoren
