/*
 * Checks how the agent configuration loader searches for a file, falls back to defaults, and
 * reports what it did through log lines. The fixture points HOME and XDG_CONFIG_HOME at a fresh
 * temporary directory and captures every log record, so each test starts with no configuration
 * file. Each test writes files at candidate paths, calls load_agent_config, and compares both the
 * returned config and the exact sequence of INFO and WARN lines. A missing candidate logs nothing.
 * A candidate that fails is logged and skipped, the next one is tried, and the no-config warning
 * comes last only when every candidate failed.
 */
#include "core/config_loader.hpp"

#include <gtest/gtest.h>

#include "common/test_util.hpp"
#include "support/log.hpp"

namespace talvoren::core {
namespace {

namespace fs = std::filesystem;
namespace log = support::log;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Logged once, after all candidates, whenever the loader returns the default AgentConfig; the
// tests prepend "WARN " to match lines().
constexpr const char* kNoConfig =
    "No config file found; using default configuration (API keys will be empty)";

class ConfigLoaderTest : public ::testing::Test {
 protected:
  fs::path candidate1() const { return home_.path() / ".config/talvoren/config.toml"; }
  fs::path candidate2() const { return home_.path() / "xdg/talvoren/config.toml"; }
  fs::path yaml() const { return home_.path() / ".talvoren/config.yaml"; }

  // The messages logged, as "LEVEL message", all under the "talvoren" target.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture_.records()) {
      // Checked on every record, so a record under any other target fails the test instead of
      // being filtered out.
      EXPECT_EQ(r.target, "talvoren");
      out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
    }
    return out;
  }

  // Declared before the two environment overrides because members initialise in declaration order
  // and those overrides read home_.path().
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / "xdg").string()};
  log::CaptureSink capture_{"trace"};
};

// With no file anywhere, exactly one line is logged.
TEST_F(ConfigLoaderTest, NoFileGivesDefaultsAndOneWarning) {
  EXPECT_EQ(load_agent_config(), AgentConfig{});
  EXPECT_EQ(lines(), std::vector<std::string>{std::string("WARN ") + kNoConfig});
}

// The candidate under XDG_CONFIG_HOME wins over the existing YAML file while the first candidate
// is absent. Writing the first candidate then changes the next call's result, so each call reads
// the disk again. Each successful load logs one INFO line.
TEST_F(ConfigLoaderTest, FirstUsableCandidateWins) {
  write_file(candidate2(), "[agent]\nname = \"two\"\n");
  write_file(yaml(), "agent:\n  name: three\n");
  EXPECT_EQ(load_agent_config().name, "two");
  write_file(candidate1(), "[agent]\nname = \"one\"\n");
  EXPECT_EQ(load_agent_config().name, "one");
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"INFO Loaded config from " + candidate2().string(),
                                      "INFO Loaded config from " + candidate1().string()}));
}

// A flat [provider] file is converted: its base_url and api_key land under providers.openai with
// "openai" as the default, even though kind is "groq", and the INFO line gains a suffix saying so.
TEST_F(ConfigLoaderTest, FlatFileIsConvertedAndSaysSo) {
  write_file(candidate2(),
             "[provider]\nkind = \"groq\"\nbase_url = \"https://g.example/v1\"\napi_key = \"gk\"\n"
             "model = \"llama\"\n");
  const auto config = load_agent_config();
  EXPECT_EQ(config.providers.default_name, "openai");
  EXPECT_EQ(config.providers.openai->base_url, std::optional<std::string>("https://g.example/v1"));
  EXPECT_EQ(config.providers.openai->api_key, "gk");
  EXPECT_EQ(lines(), std::vector<std::string>{"INFO Loaded config from " + candidate2().string() +
                                              " (converted from flat [provider] format)"});
}

// With XDG_CONFIG_HOME unset, the first candidate's failure is expected twice, so the loader
// reaches that same path twice. The failure text carries the TOML reader's framed message with
// line, column and caret.
TEST_F(ConfigLoaderTest, BrokenFilesAreSkippedWithTheirReason) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  write_file(candidate1(), "[agent]\nname = 1\n");
  write_file(yaml(), "agent: ~\n");
  EXPECT_EQ(load_agent_config(), AgentConfig{});
  const std::string toml_failure = "WARN Failed to parse " + candidate1().string() +
                                   ": TOML parse error at line 2, column 8\n  |\n2 | name = 1\n"
                                   "  |        ^\ninvalid type: integer `1`, expected a string\n";
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         toml_failure, toml_failure,
                         "WARN Failed to parse " + yaml().string() +
                             ": agent: invalid type: unit value, expected struct AgentSection at "
                             "line 1 column 8",
                         std::string("WARN ") + kNoConfig}));
}

// An unquoted value is a syntax error whose framed source line is masked. The 14 characters of the
// value become 14 asterisks, so the caret at column 11 still points where the value began.
TEST_F(ConfigLoaderTest, AFailureNeverShowsACredential) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  write_file(candidate1(), "[providers.openai]\napi_key = sk-live-abc123\n");
  EXPECT_EQ(load_agent_config(), AgentConfig{});
  const std::string failure = "WARN Failed to parse " + candidate1().string() +
                              ": TOML parse error at line 2, column 11\n  |\n"
                              "2 | api_key = **************\n  |           ^\n"
                              "Error while parsing value: could not determine value type\n";
  EXPECT_EQ(lines(),
            (std::vector<std::string>{failure, failure, std::string("WARN ") + kNoConfig}));
}

// A directory at the first candidate is a read failure, yet TOML candidates log it as "Failed to
// parse". The absent XDG candidate logs nothing before the YAML file loads.
TEST_F(ConfigLoaderTest, YamlFileIsTheLastResort) {
  write_file(candidate1() / "x", "");  // a directory where the file should be
  write_file(yaml(), "agent:\n  name: yaml\n");
  EXPECT_EQ(load_agent_config().name, "yaml");
  EXPECT_EQ(lines(), (std::vector<std::string>{"WARN Failed to parse " + candidate1().string() +
                                                   ": Is a directory (os error 21)",
                                               "INFO Loaded config from " + yaml().string()}));
}

// Unlike the TOML candidates, a YAML read failure is logged as "Failed to read".
TEST_F(ConfigLoaderTest, UnreadableYamlIsAReadFailure) {
  write_file(yaml() / "x", "");
  EXPECT_EQ(load_agent_config(), AgentConfig{});
  EXPECT_EQ(lines(), (std::vector<std::string>{"WARN Failed to read " + yaml().string() +
                                                   ": Is a directory (os error 21)",
                                               std::string("WARN ") + kNoConfig}));
}

TEST_F(ConfigLoaderTest, LoadAndConvertReportsReadFailures) {
  auto missing = load_and_convert_config(home_.path() / "none.toml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // The byte \xff can't start a UTF-8 sequence, so reading fails before any TOML parsing.
  write_file(home_.path() / "bad.toml", "name = \"\xff\"");
  auto bad = load_and_convert_config(home_.path() / "bad.toml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  // A file without end fails at the bound instead of filling memory.
  auto endless = load_and_convert_config("/dev/zero");
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error(), "file is larger than the 1 MiB limit for configuration files");
}

// `text` followed by comment lines up to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
  while (text.size() < size) {
    // Lines are at most 100 bytes, and a final remainder of 1 becomes a bare newline. For example,
    // padding a 20-byte text to 25 appends "#xxx\n" (5 bytes). A remainder of 150 adds a 100-byte
    // line and then a 50-byte one. A text already at or over size comes back unchanged.
    const std::size_t line = std::min<std::size_t>(size - text.size(), 100);
    text += line == 1 ? std::string("\n") : "#" + std::string(line - 2, 'x') + "\n";
  }
  return text;
}

// For each format, exactly 1 MiB still loads and one byte more is refused before parsing. With
// XDG_CONFIG_HOME unset, the TOML candidate is refused twice and the YAML file once.
TEST_F(ConfigLoaderTest, AFileOverOneMebibyteIsRefusedUnparsed) {
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  struct Case {
    std::string kind;
    fs::path path;
    std::string text;
    std::string refusal;
  };
  const Case cases[] = {
      {"sectioned", candidate1(), "[agent]\nname = \"big\"\n", "WARN Failed to parse "},
      {"flat", candidate1(),
       "[provider]\nkind = \"openai\"\nbase_url = \"u\"\napi_key = \"k\"\nmodel = \"m\"\n"
       "[agent]\nname = \"big\"\n",
       "WARN Failed to parse "},
      {"yaml", yaml(), "agent:\n  name: big\n", "WARN Failed to read "},
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  for (const auto& c : cases) {
    // Clears the previous case's file so that only this case's candidate exists.
    fs::remove_all(home_.path() / ".config");
    fs::remove_all(home_.path() / ".talvoren");
    write_file(c.path, padded(c.text, kMiB));
    EXPECT_EQ(load_agent_config().name, "big") << c.kind;

    write_file(c.path, padded(c.text, kMiB + 1));
    // The capture keeps the successful load's INFO line too, so only lines logged after this point
    // are compared.
    const auto before = static_cast<std::ptrdiff_t>(lines().size());
    EXPECT_EQ(load_agent_config(), AgentConfig{}) << c.kind;
    const std::string refused = c.refusal + c.path.string() +
                                ": file is larger than the 1 MiB limit for configuration files";
    auto expected = c.kind == "yaml" ? std::vector<std::string>{refused}
                                     : std::vector<std::string>{refused, refused};
    expected.push_back(std::string("WARN ") + kNoConfig);
    const auto all = lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), expected) << c.kind;
  }
}

}  // namespace
}  // namespace talvoren::core
