// The flat configuration file that `setup` writes: its exact text, where it
// goes, and that the loader reads it back with the same values.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "common/test_util.hpp"
#include "core/config_loader.hpp"
#include "tui/config_file.hpp"
#include "tui/setup.hpp"

namespace talvoren::tui {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Returns only the permission bits: the mask drops the file-type bits and keeps the setuid, setgid
// and sticky bits with rwx. A failed `stat` gives 0, which never equals 0600, so a missing file
// fails the check instead of stopping the test. `stat` follows symbolic links, so a link reports
// its target's mode.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Builds the document by hand from a `ProviderConfig` of each kind and compares `to_toml` byte for
// byte. The cases show that a temperature always keeps a decimal (2.0 gives "2.0", 0.0 gives
// "0.0") and that `max_tokens`, `merge_system` and `no_tools` take the kind's values.
TEST(FlatConfigTextTest, ExactText) {
  struct Case {
    ProviderKind kind;
    std::string api_key;
    double temperature;
    std::optional<std::string> node_path;
    std::string expected;
  };
  const Case cases[] = {
      {ProviderKind::OpenAI, "sk-abc", 2.0, "/usr/bin/npx",
       "[provider]\nkind = \"openai\"\nbase_url = \"https://api.openai.com/v1\"\n"
       "api_key = \"sk-abc\"\nmodel = \"gpt-4o\"\ntemperature = 2.0\nmax_tokens = 4096\n"
       "merge_system = false\nno_tools = false\n\n[agent]\nname = \"talvoren\"\n\n"
       "[browser]\nnode_path = \"/usr/bin/npx\"\n"},
      {ProviderKind::GoogleGemini, "", 0.7, std::nullopt,
       "[provider]\nkind = \"google-gemini\"\n"
       "base_url = \"https://generativelanguage.googleapis.com/v1\"\n"
       "api_key = \"\"\nmodel = \"gemini-2.0-flash\"\ntemperature = 0.7\nmax_tokens = 4096\n"
       "merge_system = false\nno_tools = false\n\n[agent]\nname = \"talvoren\"\n"},
      {ProviderKind::Ollama, "a\"b\\c\x01", 0.0, "C:\\npx \"x\"",
       "[provider]\nkind = \"ollama\"\nbase_url = \"http://localhost:11434\"\n"
       "api_key = \"a\\\"b\\\\c\\u0001\"\nmodel = \"llama3\"\ntemperature = 0.0\n"
       "max_tokens = 4096\nmerge_system = false\nno_tools = false\n\n[agent]\n"
       "name = \"talvoren\"\n\n[browser]\nnode_path = \"C:\\\\npx \\\"x\\\"\"\n"},
  };
  for (const Case& c : cases) {
    ProviderConfig config(c.kind);
    config.api_key = c.api_key;
    config.temperature = c.temperature;
    SerializedConfig document;
    // `kind` comes from the preset's id rather than from the config. The other fields are copied
    // from the config as its constructor and the two assignments above left them.
    document.provider = {std::string(preset_of(c.kind).id),
                         config.base_url,
                         config.api_key,
                         config.model,
                         config.temperature,
                         config.max_tokens,
                         config.merge_system,
                         config.no_tools};
    // The browser table is set only when the case has a node path; otherwise `to_toml` writes no
    // `[browser]` header at all.
    if (c.node_path) document.browser = SerializedBrowser{*c.node_path};
    EXPECT_EQ(document.to_toml(), c.expected);
  }
}

TEST(TomlQuotedTest, Escapes) {
  EXPECT_EQ(toml_quoted("plain-token_1:é"), "\"plain-token_1:é\"");
  // The literal is split after \x7f because "\x7fe" would be read as a single longer hex escape
  // that swallows the 'e'.
  EXPECT_EQ(toml_quoted("q\"b\\t\tn\nr\rf\fb\bd\x7f"
                        "e\x1b"),
            "\"q\\\"b\\\\t\\tn\\nr\\rf\\fb\\bd\\u007Fe\\u001B\"");
}

// A temporary home whose PATH holds only the stand-ins a case needs.
class WriteConfigTest : public ::testing::Test {
 protected:
  // `root_` is declared before both `ScopedEnv` members, so it is built first and can be used in
  // their initializers. `bin` starts empty, so no program is found on PATH unless a case writes
  // one.
  WriteConfigTest()
      : home_env_("HOME", (root_ / "home").string()), path_env_("PATH", (root_ / "bin").string()) {
    fs::create_directories(root_ / "bin");
  }
  // Only `bin` is created under the root, so `write_config_file` must create the home directory
  // and `.config/talvoren` itself for the tests below to pass.
  fs::path config_path() const { return root_ / "home" / ".config" / "talvoren" / "config.toml"; }

  TempDir root_;
  ScopedEnv home_env_, path_env_;
};

// The first line of `which npx` output becomes the node path once its spaces and CR are trimmed,
// so ' /opt/node/bin/npx \r\n/x\n' gives "/opt/node/bin/npx". A non-zero exit, a blank first line
// (even with "/x" after it) or a missing `which` each leave out the browser table, and the write
// still succeeds.
TEST_F(WriteConfigTest, NpxLookupDecidesTheBrowserTable) {
  struct Case {
    std::string name;
    std::optional<std::string> which_script;  // nothing: no `which` at all
    std::optional<std::string> node_path;
  };
  const Case cases[] = {
      {"found", "#!/bin/sh\n[ \"$1\" = npx ] || exit 2\nprintf ' /opt/node/bin/npx \\r\\n/x\\n'\n",
       "/opt/node/bin/npx"},
      {"not found", "#!/bin/sh\nexit 1\n", std::nullopt},
      {"blank output", "#!/bin/sh\nprintf '  \\n/x\\n'\n", std::nullopt},
      {"no which", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // The previous case's script is removed first so the "no which" case really has none;
    // `fs::remove` on a missing file returns false and does not throw.
    fs::remove(root_ / "bin" / "which");
    if (c.which_script) testing::write_script(root_ / "bin" / "which", *c.which_script);

    ProviderConfig config(ProviderKind::DeepSeek);
    config.api_key = "dk-1";
    config.temperature = 1.0;
    // A zero token limit must be written as 0 and read back as 0.
    config.max_tokens = 0;
    auto path = write_config_file(config);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, config_path());
    // The expected browser table follows one blank line after the agent table, matching the
    // separator between tables elsewhere in the text.
    const std::string browser =
        c.node_path ? "\n[browser]\nnode_path = \"" + *c.node_path + "\"\n" : "";
    EXPECT_EQ(testing::read_file(*path),
              "[provider]\nkind = \"deepseek\"\nbase_url = \"https://api.deepseek.com/v1\"\n"
              "api_key = \"dk-1\"\nmodel = \"deepseek-chat\"\ntemperature = 1.0\nmax_tokens = 0\n"
              "merge_system = false\nno_tools = false\n\n[agent]\nname = \"talvoren\"\n" +
                  browser)
        << c.name;
    // Owner read/write only, in every case.
    EXPECT_EQ(mode_of(*path), 0600u) << c.name;

    // The round trip through the core loader checks that the written text parses with the same
    // values, not just that it looks right.
    auto loaded = core::load_and_convert_config(*path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->browser.node_path, c.node_path) << c.name;
    EXPECT_EQ(loaded->model, "deepseek-chat");
    EXPECT_EQ(loaded->max_tokens, 0u);
    EXPECT_EQ(loaded->temperature, 1.0);
  }
}

// Covers the temperature extremes 2.0 and 0.0 as well as NaN, base URLs with and without a
// trailing slash (kept verbatim), and a key holding a quote and a backslash.
TEST_F(WriteConfigTest, ValuesReadBack) {
  struct Case {
    ProviderKind kind;
    std::string key;
    double temperature;
    std::string base_url;
  };
  const Case cases[] = {
      {ProviderKind::OpenAI, "", 2.0, "https://h/v1"},
      {ProviderKind::Anthropic, "k\"\\", 0.7, "https://a/v1/"},
      {ProviderKind::Ollama, "", 0.0, "http://localhost:11434"},
      {ProviderKind::Groq, "g", std::nan(""), "https://g/openai/v1"},
  };
  for (const Case& c : cases) {
    ProviderConfig config(c.kind);
    config.api_key = c.key;
    config.temperature = c.temperature;
    config.base_url = c.base_url;
    // Both flags are true only in the Ollama case, so the write and read-back paths see each flag
    // both true and false.
    config.merge_system = config.no_tools = c.kind == ProviderKind::Ollama;
    auto path = write_config_file(config);
    ASSERT_TRUE(path) << path.error();
    auto loaded = core::load_and_convert_config(*path);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->model, config.model);
    // NaN never compares equal to itself, so NaN is checked with `isnan` instead of `EXPECT_EQ`.
    if (std::isnan(c.temperature)) {
      EXPECT_TRUE(std::isnan(loaded->temperature));
    } else {
      EXPECT_EQ(loaded->temperature, c.temperature);
    }
    switch (c.kind) {
      case ProviderKind::Anthropic:
        ASSERT_TRUE(loaded->providers.anthropic);
        EXPECT_EQ(loaded->providers.anthropic->api_key, c.key);
        break;
      case ProviderKind::Ollama:
        ASSERT_TRUE(loaded->providers.ollama);
        EXPECT_EQ(loaded->providers.ollama->base_url, c.base_url);
        break;
      // Every other kind in the table is expected under the `openai` entry with both its key and
      // its base URL.
      default:
        ASSERT_TRUE(loaded->providers.openai);
        EXPECT_EQ(loaded->providers.openai->api_key, c.key);
        EXPECT_EQ(loaded->providers.openai->base_url, c.base_url);
    }
  }
}

// The link must survive, and its target must be replaced wholly: the old `platform` table is gone
// and the text starts with `[provider]`. The target's 0644 mode must become 0600.
TEST_F(WriteConfigTest, ReplacesTheWholeFilePrivatelyAndKeepsALink) {
  // The real file lives elsewhere; the configuration path links to it.
  const fs::path real = root_ / "elsewhere" / "real.toml";
  testing::write_file(
      real, "[providers]\ndefault = \"openai\"\n[platform.telegram]\nbot_token = \"t\"\n");
  fs::permissions(real, fs::perms(0644));
  // The link's parent directories must exist before `create_symlink` can place it.
  fs::create_directories(config_path().parent_path());
  fs::create_symlink(real, config_path());

  auto path = write_config_file(ProviderConfig(ProviderKind::OpenAI));
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(fs::is_symlink(config_path()));
  const std::string text = testing::read_file(real);
  EXPECT_TRUE(text.starts_with("[provider]\n")) << text;
  EXPECT_EQ(text.find("platform"), std::string::npos);
  EXPECT_EQ(mode_of(real), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

// Only the soft RLIMIT_FSIZE limit is lowered, to 4096 bytes, and a 10000-byte text exceeds it.
// The old contents must survive and the temporary file must be removed, leaving one entry in the
// directory.
TEST(ReplaceFileTest, AFailedWriteLeavesTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "config.toml";
  testing::write_file(file, "old = 1\n");
  // A file-size limit below the new text makes the write fail half-way.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only `rlim_cur` changes and the hard limit stays, so restoring `saved` afterwards is allowed
  // without privileges.
  rlimit lowered = saved;
  lowered.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  auto written = replace_file_privately(file, std::string(10000, '#'));
  ::setrlimit(RLIMIT_FSIZE, &saved);

  ASSERT_FALSE(written);
  // The error text is the system message followed by the errno value in parentheses, here the code
  // for a file that is too large.
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(testing::read_file(file), "old = 1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "the temporary file is removed";
}

// Without any home directory the file goes below the current directory and
// its path stays relative. Only a user without an entry in the user database
// has no home once HOME is unset, so the case runs in a child under such a
// user id.
TEST(WriteConfigWithoutHomeTest, RelativePath) {
  // Switching to an arbitrary user and group id requires root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to switch to a user id without an entry";
  TempDir dir;
  // World-writable, so the child, once it no longer runs as root, can still create `.config` below
  // the directory.
  fs::permissions(dir.path(), fs::perms(0777));
  // The child's result comes back through the pipe as text, because assertions made in a forked
  // child do not reach the parent's test result.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // `setgid` must come before `setuid`; once the uid is no longer root, changing the group would
    // fail. Exit code 3 marks a failure of this setup.
    if (::chdir(dir.path().c_str()) != 0 || ::setgid(54321) != 0 || ::setuid(54321) != 0) _exit(3);
    ::unsetenv("HOME");
    ::setenv("PATH", "/nonexistent", 1);
    // With HOME unset and PATH pointing nowhere, neither a home directory nor `which` can be
    // found.
    auto path = write_config_file(ProviderConfig(ProviderKind::OpenAI));
    // A failure is reported as "error: " plus its text, so the parent's comparison prints the
    // reason.
    const std::string text = path ? path->string() : "error: " + path.error();
    if (::write(report[1], text.data(), text.size()) < 0) _exit(4);
    // `_exit` ends the forked copy at once, without running the atexit handlers or static
    // destructors it inherited from the parent.
    _exit(0);
  }
  ::close(report[1]);
  std::string reported;
  char buffer[512];
  // End of file arrives only once every write end is closed, which is why the parent closed
  // `report[1]` before this loop and the child exits after writing.
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 3 or 4 shows which step in the child failed.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(reported, "./.config/talvoren/config.toml");
  const fs::path written = dir / ".config" / "talvoren" / "config.toml";
  ASSERT_TRUE(fs::exists(written));
  auto loaded = core::load_and_convert_config(written);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->model, "gpt-4o");
}

}  // namespace
}  // namespace talvoren::tui
