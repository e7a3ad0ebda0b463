/*
 * Checks TalvorenConfig::from_toml_str in several areas: section defaults, providers kept as raw
 * TomlValue tables, and sections written as tables, dotted keys, inline tables or positional
 * arrays. Failures must come back as one framed text: a "TOML parse error at line L, column C"
 * header, a gutter, the source line, carets under the offending span, and the message last. A
 * bound of 1024 nesting levels is also checked, for both TalvorenConfig and FlatConfig, along with
 * how it interacts with line and column reporting.
 */
#include <gtest/gtest.h>

#include "core/config_records.hpp"
#include "core/flat_config.hpp"

namespace talvoren::core {
namespace {

// On failure, reports the document and its error text but still returns a default config so that
// the caller's checks run.
TalvorenConfig read_ok(const std::string& text) {
  auto config = TalvorenConfig::from_toml_str(text);
  EXPECT_TRUE(config.has_value()) << text << "\n" << (config ? "" : config.error());
  return config.value_or(TalvorenConfig{});
}

// An empty document yields the defaults of every section, and providers defaults to a single
// "openai" entry holding only a model.
TEST(ConfigTomlTest, EmptyDocumentYieldsEverySectionDefault) {
  const auto c = read_ok("");
  EXPECT_EQ(c.agent, AgentSection{});
  EXPECT_EQ(c.agent.name, "talvoren");
  EXPECT_EQ(c.agent.model, "gpt-4o");
  EXPECT_EQ(c.agent.max_tokens, 4096u);
  EXPECT_DOUBLE_EQ(c.agent.temperature, 0.7);
  EXPECT_EQ(c.agent.system_prompt, "");
  EXPECT_EQ(c.providers.default_name, "openai");
  ASSERT_EQ(c.providers.entries.size(), 1u);
  EXPECT_EQ(c.providers.entries.at("openai"),
            TomlValue(TomlValue::Table{{"model", TomlValue("gpt-4o")}}));
  EXPECT_EQ(c.platform.default_name, "cli");
  EXPECT_FALSE(c.platform.telegram);
  EXPECT_FALSE(c.platform.discord);
  EXPECT_EQ(c.memory.backend, "local");
  EXPECT_FALSE(c.memory.path);
  EXPECT_EQ(c.memory.max_entries, 10000u);
  EXPECT_TRUE(c.memory.auto_compress);
  EXPECT_FALSE(c.gateway.enabled);
  EXPECT_EQ(c.gateway.port, 8765);
  EXPECT_EQ(c.gateway.host, "127.0.0.1");
  EXPECT_EQ(c.browser, BrowserSection{});
  EXPECT_EQ(c.identity, IdentitySection{});
}

// Once a providers table exists, entries hold just its own keys, and the default openai entry is
// gone. "default" is read into default_name and is not kept as an entry. Other values, including a
// datetime, an empty key and a mixed array, are stored as they are.
TEST(ConfigTomlTest, ProvidersTableHoldsExactlyItsOwnKeys) {
  auto only_default = read_ok("[providers]\ndefault = \"anthropic\"\n");
  EXPECT_EQ(only_default.providers.default_name, "anthropic");
  EXPECT_TRUE(only_default.providers.entries.empty());

  auto ollama = read_ok("[providers.ollama]\nmodel = \"llama3\"\nport = 1979-05-27\n");
  EXPECT_EQ(ollama.providers.default_name, "openai");
  ASSERT_EQ(ollama.providers.entries.size(), 1u);
  const auto& table = ollama.providers.entries.at("ollama");
  EXPECT_EQ(*table.find("model"), TomlValue("llama3"));
  EXPECT_EQ(*table.find("port"), TomlValue(TomlDateTime{"1979-05-27"}));

  auto odd = read_ok("[providers]\n\"\" = 1\nlist = [1, \"a\"]\n");
  EXPECT_EQ(odd.providers.entries.at(""), TomlValue(std::int64_t{1}));
  EXPECT_EQ(odd.providers.entries.at("list"),
            TomlValue(TomlValue::Array{TomlValue(std::int64_t{1}), TomlValue("a")}));
}

// Inline tables, dotted keys and headers all fill sections. Keys are case-sensitive, so [Agent]
// and Port are ignored like unknown keys. An empty [platform.telegram] still creates a telegram
// entry, and path = "" stays distinct from an absent path. max_entries takes the largest 64-bit
// signed integer.
TEST(ConfigTomlTest, ReadsSectionsInEveryNotation) {
  const auto c = read_ok(R"(
agent = { name = "bob", temperature = 1 }
identity.agent_name = "Ava"
[platform.telegram]
[platform.discord]
bot_token = "d"
[memory]
path = ""
max_entries = 9223372036854775807
[Agent]
name = "ignored"
[gateway]
Port = 1
unknown = [1, 2]
)");
  EXPECT_EQ(c.agent.name, "bob");
  EXPECT_DOUBLE_EQ(c.agent.temperature, 1.0);
  EXPECT_EQ(c.identity.agent_name, "Ava");
  ASSERT_TRUE(c.platform.telegram);
  EXPECT_EQ(c.platform.telegram->bot_token, "");
  ASSERT_TRUE(c.platform.discord);
  EXPECT_EQ(c.platform.discord->bot_token, "d");
  EXPECT_FALSE(c.platform.discord->guild_id);
  EXPECT_EQ(c.memory.path, std::optional<std::string>(""));
  EXPECT_EQ(c.memory.max_entries, 9223372036854775807u);
  EXPECT_EQ(c.gateway.port, 8765);
}

// Array elements fill fields in declaration order. Fields past a short array keep their defaults,
// extra elements are dropped, and nested arrays fill nested records. A datetime given for browser
// leaves its defaults.
TEST(ConfigTomlTest, PositionalFormFillsFieldsInDeclaredOrder) {
  const auto c = read_ok(R"(
memory = ["redis"]
agent = ["a", "m", 1, 0.5, "p", "ignored sixth"]
gateway = [true, 9000]
platform = ["web", ["tok"], ["dtok", 42]]
browser = 1979-05-27T07:32:00Z
)");
  EXPECT_EQ(c.memory.backend, "redis");
  EXPECT_FALSE(c.memory.path);
  EXPECT_EQ(c.memory.max_entries, 10000u);
  EXPECT_TRUE(c.memory.auto_compress);
  EXPECT_EQ(c.agent, (AgentSection{"a", "m", 1, 0.5, "p"}));
  EXPECT_TRUE(c.gateway.enabled);
  EXPECT_EQ(c.gateway.port, 9000);
  EXPECT_EQ(c.gateway.host, "127.0.0.1");
  EXPECT_EQ(c.platform.default_name, "web");
  EXPECT_EQ(c.platform.telegram->bot_token, "tok");
  EXPECT_EQ(c.platform.discord->guild_id, std::optional<std::uint64_t>(42));
  EXPECT_EQ(c.browser, BrowserSection{});
}

// The caret span covers the offending value in characters. "\"ü\"" gets three carets at column 18
// although ü is two bytes, and the gutter widens for a two-digit line number like 10. Unlike YAML,
// a negative integer for an unsigned field is an "invalid value" here.
TEST(ConfigTomlTest, FailuresCarryTheFramedMessage) {
  struct Case {
    std::string doc;
    std::string error;
  };
  const Case cases[] = {
      {"[gateway]\nport = 70000\n",
       "TOML parse error at line 2, column 8\n"
       "  |\n"
       "2 | port = 70000\n"
       "  |        ^^^^^\n"
       "invalid value: integer `70000`, expected u16\n"},
      {"gateway = { port = -1 }",
       "TOML parse error at line 1, column 20\n"
       "  |\n"
       "1 | gateway = { port = -1 }\n"
       "  |                    ^^\n"
       "invalid value: integer `-1`, expected u16\n"},
      {"[agent]\nmax_tokens = -1",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | max_tokens = -1\n"
       "  |              ^^\n"
       "invalid value: integer `-1`, expected usize\n"},
      {"[platform.discord]\nguild_id = \"123\"\n",
       "TOML parse error at line 2, column 12\n"
       "  |\n"
       "2 | guild_id = \"123\"\n"
       "  |            ^^^^^\n"
       "invalid type: string \"123\", expected u64\n"},
      {"providers = []\n",
       "TOML parse error at line 1, column 13\n"
       "  |\n"
       "1 | providers = []\n"
       "  |             ^^\n"
       "invalid type: sequence, expected struct ProvidersSection\n"},
      {"[identity]\nuser_name = \"é\"\nsetup_complete = \"ü\"\n",
       "TOML parse error at line 3, column 18\n"
       "  |\n"
       "3 | setup_complete = \"ü\"\n"
       "  |                  ^^^\n"
       "invalid type: string \"ü\", expected a boolean\n"},
      {"\n\n\n\n\n\n\n\n\nagent = 2.5\n",
       "TOML parse error at line 10, column 9\n"
       "   |\n"
       "10 | agent = 2.5\n"
       "   |         ^^^\n"
       "invalid type: floating point `2.5`, expected struct AgentSection\n"},
      {"[gateway]\n[gateway]\n",
       "TOML parse error at line 2, column 1\n"
       "  |\n"
       "2 | [gateway]\n"
       "  | ^\n"
       "duplicate key `gateway` in document root\n"},
  };
  for (const auto& c : cases) {
    auto result = TalvorenConfig::from_toml_str(c.doc);
    ASSERT_FALSE(result.has_value()) << c.doc;
    EXPECT_EQ(result.error(), c.error) << c.doc;
  }
}

// The last line of a failure text: its message.
std::string message_of(const std::string& text) {
  // Drops the trailing newline that framed errors end with, then keeps what follows the last
  // remaining newline.
  std::string body = text.substr(0, text.size() - 1);
  return body.substr(body.rfind('\n') + 1);
}

// Duplicate-key messages name the innermost table. That is "agent.x" for dotted keys, quoted names
// without their quotes, and "ü" inside an inline table within an array. In the é] case, 'k\' is a
// different key from 'k', so only the last 'k' clashes.
TEST(ConfigTomlTest, FailureMessages) {
  struct Case {
    std::string doc;
    std::string message;
  };
  const Case cases[] = {
      {"[agent]\nname = 5", "invalid type: integer `5`, expected a string"},
      {"agent = \"x\"", "invalid type: string \"x\", expected struct AgentSection"},
      {"[agent]\ntemperature = \"hot\"", "invalid type: string \"hot\", expected f64"},
      {"[memory]\nauto_compress = 1", "invalid type: integer `1`, expected a boolean"},
      {"[memory]\nmax_entries = 1.0", "invalid type: floating point `1.0`, expected usize"},
      {"[platform]\ntelegram = true",
       "invalid type: boolean `true`, expected struct TelegramPlatformCfg"},
      {"platform = [\"cli\", 5]", "invalid type: integer `5`, expected struct TelegramPlatformCfg"},
      {"[gateway]\nport=1\nport=2", "duplicate key `port` in table `gateway`"},
      {"[platform.telegram]\n[platform.telegram]", "duplicate key `telegram` in table `platform`"},
      {"[agent]\nx.y = 1\nx.y = 2", "duplicate key `y` in table `agent.x`"},
      {"a = 1\na = 2", "duplicate key `a` in document root"},
      {"[providers.\"my-svc\"]\n[providers.\"my-svc\"]",
       "duplicate key `my-svc` in table `providers`"},
      {"[[\"a.b\"]]\n[\"a.b\"]", "duplicate key `a.b` in document root"},
      {"[x]\n\"a.b\" = 1\n\"a.b\" = 2", "duplicate key `a.b` in table `x`"},
      {"[\"é]\"]\n'k' = 1\nx = { \"é\" = 1, 'k\\' = 2 }\n'k' = 3",
       "duplicate key `k` in table `é]`"},
      {"x = [{ \"ü\".b = 1, \"ü\".b = 2 }]", "duplicate key `b` in table `ü`"},
  };
  for (const auto& c : cases) {
    auto result = TalvorenConfig::from_toml_str(c.doc);
    ASSERT_FALSE(result.has_value()) << c.doc;
    EXPECT_EQ(message_of(result.error()), c.message) << result.error();
    EXPECT_TRUE(result.error().starts_with("TOML parse error at line ")) << result.error();
  }
}

// A syntax error uses the same frame, with the caret at column 9, one past the unterminated
// string.
TEST(ConfigTomlTest, SyntaxErrorsAreFramedWithTheReadersMessage) {
  auto result = TalvorenConfig::from_toml_str("x = \"abc\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with(
      "TOML parse error at line 1, column 9\n  |\n1 | x = \"abc\n  |         ^\n"))
      << result.error();
}

// Concatenates n copies of part; n of zero yields an empty string.
std::string repeated(std::string_view part, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// deep_key has 100001 segments. Every notation must stop at the depth bound rather than recurse
// through all of them, and FlatConfig must reject the same documents.
TEST(ConfigTomlTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  // Dotted keys and table headers nest without a bound of the reader's own.
  const std::string deep_key = "a" + repeated(".a", 100000);
  const std::string cases[] = {
      "[providers]\nx." + deep_key + " = 1\n",
      "agent." + deep_key + " = 1\n",
      "[" + deep_key + "]\n",
      "[[" + deep_key + "]]\n",
      "y = [\"\"\"a\"\"\"\"\", { " + deep_key + " = 1 }]\n",
  };
  for (const auto& doc : cases) {
    auto result = TalvorenConfig::from_toml_str(doc);
    ASSERT_FALSE(result.has_value()) << doc.substr(0, 40);
    EXPECT_EQ(message_of(result.error()), "exceeded maximum nesting depth of 1024")
        << result.error().substr(0, 200);
    EXPECT_FALSE(FlatConfig::from_toml_str(doc).has_value());
  }
  auto framed = TalvorenConfig::from_toml_str(
      "# \"\u00e9\n\"\u00e9\".x = '.'\nq = " + repeated("[", 300) + repeated("]", 300) + "\n" +
      "\"\u00e9\"." + deep_key + " = 1\n");
  ASSERT_FALSE(framed.has_value());
  EXPECT_TRUE(framed.error().starts_with("TOML parse error at line 4, column 2050\n"))
      << framed.error().substr(0, 100);

  // Nesting that a real file might use still reads.
  auto fine = TalvorenConfig::from_toml_str("[providers.x." + repeated("a.", 200) + "a]\nk = " +
                                            repeated("[", 200) + repeated("]", 200) + "\n");
  EXPECT_TRUE(fine.has_value()) << (fine ? "" : fine.error().substr(0, 300));
  // "providers" plus 1001 further segments is still accepted.
  auto near_limit = TalvorenConfig::from_toml_str("providers." + repeated("a.", 1000) + "a = 1\n");
  EXPECT_TRUE(near_limit.has_value());
}

}  // namespace
}  // namespace talvoren::core
