/*
 * Checks TalvorenConfig::from_yaml_str in several areas: empty and null documents, scalar
 * resolution by the YAML core schema, and conversion of providers into TomlValue tables. It also
 * checks that merge keys aren't applied, and what the failure texts say and where they point.
 * Field errors read as "dotted.path: message at line L column C", while document-level errors
 * carry no path. Later tests bound nesting depth, alias expansion and parse time, and check that
 * failures at credential fields never quote the value.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/config_records.hpp"

namespace talvoren::core {
namespace {

TalvorenConfig read_ok(const std::string& text) {
  auto config = TalvorenConfig::from_yaml_str(text);
  EXPECT_TRUE(config.has_value()) << text << "\n" << (config ? "" : config.error());
  return config.value_or(TalvorenConfig{});
}

// A section key with no value counts as absent here, whereas Failures shows an explicit "agent: ~"
// rejected. Each of these documents keeps the default single openai provider entry.
TEST(ConfigYamlTest, EmptyDocumentsYieldDefaults) {
  for (const char* text : {"", "# only a comment\n", "---\n", "agent:\nplatform:\n"}) {
    const auto c = read_ok(text);
    EXPECT_EQ(c.agent, AgentSection{}) << text;
    EXPECT_EQ(c.providers, ProvidersSection{}) << text;
    EXPECT_EQ(c.providers.entries.size(), 1u);
    EXPECT_EQ(c.platform, PlatformSection{}) << text;
    EXPECT_EQ(c.memory, MemorySection{}) << text;
  }
}

TEST(ConfigYamlTest, ScalarsResolveByTheCoreSchema) {
  const auto c = read_ok(R"(
agent:
  name: 123
  model: null
  max_tokens: +0x10
  temperature: .inf
  system_prompt:
  Max_Tokens: 5
memory:
  path: ~
  max_entries: 18446744073709551615
  auto_compress: FALSE
gateway:
  enabled: True
  port: 0o17
browser:
  camofox_url: "null"
  node_path: NULL
platform:
  telegram:
  discord:
    guild_id: 0b101
identity: &id
  agent_name: 'Ava'
  setup_complete: true
)");
  EXPECT_EQ(c.agent.name, "123");
  EXPECT_EQ(c.agent.model, "null");
  EXPECT_EQ(c.agent.max_tokens, 16u);
  EXPECT_TRUE(std::isinf(c.agent.temperature));
  EXPECT_EQ(c.agent.system_prompt, "");
  EXPECT_FALSE(c.memory.path);
  EXPECT_EQ(c.memory.max_entries, 18446744073709551615u);
  EXPECT_FALSE(c.memory.auto_compress);
  EXPECT_TRUE(c.gateway.enabled);
  EXPECT_EQ(c.gateway.port, 15);
  EXPECT_EQ(c.browser.camofox_url, std::optional<std::string>("null"));
  EXPECT_FALSE(c.browser.node_path);
  EXPECT_FALSE(c.platform.telegram);
  ASSERT_TRUE(c.platform.discord);
  EXPECT_EQ(c.platform.discord->guild_id, std::optional<std::uint64_t>(5));
  EXPECT_EQ(c.identity.agent_name, "Ava");
  EXPECT_TRUE(c.identity.setup_complete);
}

// An alias copies the anchored table. Unquoted 12345 becomes a 64-bit integer and the quoted one
// stays a string. Under the core schema yes stays a string while true is a boolean. The repeated
// ollama key keeps its last value, although duplicates elsewhere fail. An empty providers key
// leaves no entries, not the default one.
TEST(ConfigYamlTest, ProvidersBecomeTomlValues) {
  const auto c = read_ok(R"(
base: &base
  model: m
providers:
  default: anthropic
  openai: *base
  anthropic:
    api_key: 12345
    base: "12345"
    list: [1, -2, 2.5, yes, true]
  ollama: text
  ollama: [replaced]
)");
  EXPECT_EQ(c.providers.default_name, "anthropic");
  EXPECT_EQ(c.providers.entries.at("openai"),
            TomlValue(TomlValue::Table{{"model", TomlValue("m")}}));
  const auto& a = c.providers.entries.at("anthropic");
  EXPECT_EQ(*a.find("api_key"), TomlValue(std::int64_t{12345}));
  EXPECT_EQ(*a.find("base"), TomlValue("12345"));
  EXPECT_EQ(*a.find("list"),
            TomlValue(TomlValue::Array{TomlValue(std::int64_t{1}), TomlValue(std::int64_t{-2}),
                                       TomlValue(2.5), TomlValue("yes"), TomlValue(true)}));
  EXPECT_EQ(c.providers.entries.at("ollama"), TomlValue(TomlValue::Array{TomlValue("replaced")}));

  const auto empty = read_ok("providers:\n");
  EXPECT_EQ(empty.providers.default_name, "openai");
  EXPECT_TRUE(empty.providers.entries.empty());
}

// The "<<" key merges nothing in, so name keeps its default.
TEST(ConfigYamlTest, MergeKeysMergeNothing) {
  const auto c = read_ok("base: &b\n  name: merged\nagent:\n  <<: *b\n  model: own\n");
  EXPECT_EQ(c.agent.name, "talvoren");
  EXPECT_EQ(c.agent.model, "own");
}

// Columns point at the value's first character. For example, "  port: 70000" fails at column 9.
// Unlike TOML, -1 for u16 is an invalid type, 010 is read as a string, and 2^64 doesn't fit usize.
// An api_key above the largest signed 64-bit integer is reported as a too-large u64. More than one
// document is refused outright. A key given by alias shows as "?" in the path.
TEST(ConfigYamlTest, Failures) {
  struct Case {
    std::string doc;
    std::string error;
  };
  const Case cases[] = {
      {"agent: ~",
       "agent: invalid type: unit value, expected struct AgentSection at line 1 column 8"},
      {"agent: ''",
       "agent: invalid type: string \"\", expected struct AgentSection at line 1 column 8"},
      {"agent: [a]",
       "agent: invalid type: sequence, expected struct AgentSection at line 1 column 8"},
      {"- a", "invalid type: sequence, expected struct TalvorenConfig"},
      {"~", "invalid type: unit value, expected struct TalvorenConfig"},
      {"gateway:\n  port: 70000",
       "gateway.port: invalid value: integer `70000`, expected u16 at line 2 column 9"},
      {"gateway:\n  port: -1",
       "gateway.port: invalid type: integer `-1`, expected u16 at line 2 column 9"},
      {"agent:\n  max_tokens: 010",
       "agent.max_tokens: invalid type: string \"010\", expected usize at line 2 column 15"},
      {"agent:\n  max_tokens: '5'",
       "agent.max_tokens: invalid type: string \"5\", expected usize at line 2 column 15"},
      {"agent:\n  max_tokens: 1.5",
       "agent.max_tokens: invalid type: floating point `1.5`, expected usize at line 2 column 15"},
      {"agent:\n  max_tokens: 18446744073709551616",
       "agent.max_tokens: invalid type: integer `18446744073709551616`, expected usize at line 2 "
       "column 15"},
      {"agent:\n  max_tokens:",
       "agent.max_tokens: invalid type: unit value, expected usize at line 2 column 14"},
      {"agent:\n  temperature: warm",
       "agent.temperature: invalid type: string \"warm\", expected f64 at line 2 column 16"},
      {"agent:\n  name: [x]",
       "agent.name: invalid type: sequence, expected a string at line 2 column 9"},
      {"memory:\n  auto_compress: yes",
       "memory.auto_compress: invalid type: string \"yes\", expected a boolean at line 2 column "
       "18"},
      {"platform:\n  discord:\n    guild_id: \"123\"",
       "platform.discord.guild_id: invalid type: string \"123\", expected u64 at line 3 column 15"},
      {"agent: {}\nagent: {}", "duplicate field `agent` at line 2 column 1"},
      {"agent:\n  name: a\n  name: b", "agent: duplicate field `name` at line 3 column 3"},
      {"providers:\n  default: a\n  default: b",
       "providers: duplicate field `default` at line 3 column 3"},
      {"agent: {}\n---\nagent: {}\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"agent:\n  name: *nope", "unknown anchor at line 2 column 9"},
      {"? [a]\n: 1", "invalid type: sequence, expected field identifier at line 1 column 3"},
      {"providers:\n  openai:",
       "providers.openai: invalid type: unit value, expected any valid TOML value at line 2 column "
       "10"},
      {"providers:\n  openai:\n    1: x",
       "providers.openai: invalid type: integer `1`, expected a string at line 3 column 5"},
      {"providers:\n  openai:\n    model: a\n    model: b",
       "providers.openai: duplicate key: `model` at line 4 column 5"},
      {"providers:\n  openai:\n    api_key: 9223372036854775808",
       "providers.openai.api_key: u64 value was too large at line 3 column 14"},
      {"k: &k name\nagent:\n  *k : [x]",
       "agent.?: invalid type: sequence, expected a string at line 3 column 8"},
  };
  for (const auto& c : cases) {
    auto result = TalvorenConfig::from_yaml_str(c.doc);
    ASSERT_FALSE(result.has_value()) << c.doc;
    EXPECT_EQ(result.error(), c.error) << c.doc;
  }
}

// A credential field takes any scalar as text, and the reader's syntax
// messages name places, never text: no failure quotes a credential.
TEST(ConfigYamlTest, FailuresAtCredentialsQuoteNoValue) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // The too-large number drops its digits, and the unterminated quote and the bad escape give
  // scanner messages with positions only. The sequence names its type, never its items.
  const Case cases[] = {
      {"providers:\n  openai:\n    api_key: 99999999999999999999999\n",
       "providers.openai.api_key: u64 value was too large at line 3 column 14"},
      {"providers:\n  openai:\n    api_key: \"sk-abc\n",
       "found unexpected end of stream at line 4 column 1, while scanning a quoted scalar at line "
       "3 column 14"},
      {"platform:\n  telegram:\n    bot_token: [sk-abc]\n",
       "platform.telegram.bot_token: invalid type: sequence, expected a string at line 3 column "
       "16"},
      {"platform:\n  telegram:\n    bot_token: \"sk\\q\"\n",
       "found unknown escape character at line 3 column 19, while parsing a quoted scalar at line "
       "3 "
       "column 16"},
  };
  for (const auto& c : cases) {
    auto result = TalvorenConfig::from_yaml_str(c.doc);
    ASSERT_FALSE(result.has_value()) << c.doc;
    EXPECT_EQ(result.error(), c.error);
  }
}

// Bad UTF-8 is reported by byte offset: "agent: " is 7 bytes, so \xff sits at position 7.
TEST(ConfigYamlTest, SyntaxErrorsNameProblemPositionAndContext) {
  auto result = TalvorenConfig::from_yaml_str("agent: [a, b\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at "
            "line 1 column 8");
  auto bad_utf8 = TalvorenConfig::from_yaml_str("agent: \xff\n");
  ASSERT_FALSE(bad_utf8.has_value());
  EXPECT_EQ(bad_utf8.error(), "invalid leading UTF-8 octet at position 7");
}

// Two hundred nested sequences under a read provider hit the recursion limit, while 1000 under an
// unread key are skipped. The alias chain from a to h multiplies by 10 per level, so h would
// expand to 10^8 x's. The repetition limit refuses it instead.
TEST(ConfigYamlTest, NestingAndRepetitionAreBounded) {
  std::string deep = "providers:\n  openai: " + std::string(200, '[') + std::string(200, ']');
  auto nested = TalvorenConfig::from_yaml_str(deep);
  ASSERT_FALSE(nested.has_value());
  EXPECT_NE(nested.error().find("recursion limit exceeded"), std::string::npos) << nested.error();

  // Deep nesting under a key that is not read is skipped, up to the bound of
  // the document as a whole.
  EXPECT_TRUE(
      TalvorenConfig::from_yaml_str("skipped: " + std::string(1000, '[') + std::string(1000, ']'))
          .has_value());

  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each letter from b to h lists ten aliases of the previous letter.
  for (char c = 'b'; c <= 'h'; ++c) {
    laughs += fmt::format("{}: &{} [*{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}, *{p}]\n",
                          c, c, fmt::arg("p", static_cast<char>(c - 1)));
  }
  laughs += "providers:\n  openai: *h\n";
  auto repeated = TalvorenConfig::from_yaml_str(laughs);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("repetition limit exceeded"), std::string::npos)
      << repeated.error();
}

// The parser's time grows with the square of the flow nesting depth: such a
// document must be refused long before the parser reaches its end.
TEST(ConfigYamlTest, DeepNestingIsRefusedAtOnce) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: reads
  };
  // Every refusal falls on the 1024th opening. After "agent: ", the 1024th "[" is at column 7 +
  // 1024 = 1031. Each "{a: " takes 4 columns, so the 1024th brace is at 4096. Each "- " takes 2,
  // so the 1024th dash is at 2047. The document stops there even with 2 MB of unclosed brackets,
  // and 1023 levels under an unread key still read.
  const std::vector<Case> cases = {
      {"sequences 100,000 deep", "agent: " + std::string(100'000, '[') + std::string(100'000, ']'),
       "recursion limit exceeded at line 1 column 1031"},
      {"2 MB never closed", "agent: " + std::string(2'000'000, '['),
       "recursion limit exceeded at line 1 column 1031"},
      {"mappings", "x: " + fmt::format("{}", fmt::join(std::vector<std::string>(5000, "{a: "), "")),
       "recursion limit exceeded at line 1 column 4096"},
      {"block sequences",
       "x:\n" + fmt::format("{}", fmt::join(std::vector<std::string>(3000, "- "), "")) + "1\n",
       "recursion limit exceeded at line 2 column 2047"},
      {"skipped, at the bound", "skipped: " + std::string(1023, '[') + std::string(1023, ']'), ""},
  };
  for (const auto& c : cases) {
    // Times each parse so that a refusal reached only after walking the whole document would fail
    // the 500 ms bound below.
    const auto started = std::chrono::steady_clock::now();
    auto result = TalvorenConfig::from_yaml_str(c.text);
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
    EXPECT_LT(took, std::chrono::milliseconds(500)) << c.name;
  }
}

}  // namespace
}  // namespace talvoren::core
