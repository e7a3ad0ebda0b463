/*
 * Checks to_agent_config, which turns a parsed TalvorenConfig into an AgentConfig. Default
 * sections carry over to the default AgentConfig, provider entries fill only the groups whose
 * tables they find, and the other sections move across field by field. with_entries gives a config
 * whose provider section starts from ProvidersSection::empty() and holds only the entries passed
 * in.
 */
#include "core/config_convert.hpp"

#include <gtest/gtest.h>

namespace talvoren::core {
namespace {

using Table = TomlValue::Table;

TalvorenConfig with_entries(std::unordered_map<std::string, TomlValue> entries) {
  TalvorenConfig config;
  // Starting from empty() keeps each test to the entries it passes: the default section is
  // expected to produce an openai group, while no entries produce none.
  config.providers = ProvidersSection::empty();
  config.providers.entries = std::move(entries);
  return config;
}

TEST(ConfigConvertTest, SectionDefaultsGiveTheDefaultAgentConfig) {
  EXPECT_EQ(to_agent_config(TalvorenConfig{}), AgentConfig{});
  const AgentConfig d;
  EXPECT_EQ(d.providers.default_name, "openai");
  EXPECT_EQ(d.providers.openai, (OpenAIConfig{"", "gpt-4o", std::nullopt, 3}));
  EXPECT_FALSE(d.providers.anthropic);
  EXPECT_FALSE(d.providers.ollama);
  EXPECT_EQ(d.kanban.max_tasks, 5u);
}

TEST(ConfigConvertTest, NoEntriesMeansNoGroups) {
  auto config = with_entries({});
  config.providers.default_name = "OpenAI";
  const auto out = to_agent_config(config);
  EXPECT_EQ(out.providers.default_name, "OpenAI");
  EXPECT_FALSE(out.providers.openai);
  EXPECT_FALSE(out.providers.anthropic);
  EXPECT_FALSE(out.providers.ollama);
}

TEST(ConfigConvertTest, ProviderTablesFillTheirGroups) {
  const auto out = to_agent_config(with_entries({
      {"openai", TomlValue(Table{{"model", TomlValue("gpt-x")},
                                 {"api_key", TomlValue(std::int64_t{5})},
                                 {"max_retries", TomlValue(std::int64_t{-1})}})},
      {"Anthropic", TomlValue(Table{{"api_key", TomlValue("ignored")}})},
      {"ollama", TomlValue(Table{{"base_url", TomlValue(std::int64_t{1})},
                                 {"api_key", TomlValue("")},
                                 {"max_retries", TomlValue(std::int64_t{4294967298})}})},
  }));
  // A max_retries of -1 is expected as 4294967295, the unsigned 32-bit wrap of -1. The integer
  // api_key is expected to leave the default empty key.
  EXPECT_EQ(out.providers.openai, (OpenAIConfig{"", "gpt-x", std::nullopt, 4294967295u}));
  // The table under "Anthropic" fills nothing, so group names are matched with their exact case.
  EXPECT_FALSE(out.providers.anthropic);
  // The empty api_key is kept as a present empty string. The integer base_url and the oversized
  // max_retries end up as the local URL and 2, with the model at its default.
  EXPECT_EQ(out.providers.ollama, (OllamaConfig{kLocalOllamaUrl, "llama3", std::string(""), 2}));

  const auto more = to_agent_config(with_entries({
      {"openai", TomlValue("not a table")},
      {"anthropic", TomlValue(Table{{"api_key", TomlValue("k")},
                                    {"base_url", TomlValue("u")},
                                    {"max_retries", TomlValue("7")}})},
  }));
  // A non-table openai entry leaves the group present with default values, not absent.
  EXPECT_EQ(more.providers.openai, OpenAIConfig{});
  // The string "7" for max_retries leaves the default 3, and base_url has no place in the
  // anthropic group.
  EXPECT_EQ(more.providers.anthropic, (AnthropicConfig{"k", "claude-3-5-sonnet-20241022", 3}));
}

TEST(ConfigConvertTest, SectionsMoveOverAndGatewayIsDropped) {
  TalvorenConfig config;
  config.agent = AgentSection{"n", "m", 7, 0.1, "sys"};
  config.platform.telegram = TelegramPlatformCfg{"tg"};
  config.platform.discord = DiscordPlatformCfg{"dc", 99};
  config.memory.path = "/m";
  config.gateway = GatewaySection{true, 1, "0.0.0.0"};
  config.browser.node_path = "bunx";
  config.identity.user_name = "Kim";
  // The gateway section is set, but no output field is checked for it.
  const auto out = to_agent_config(config);
  EXPECT_EQ(out.name, "n");
  EXPECT_EQ(out.model, "m");
  EXPECT_EQ(out.max_tokens, 7u);
  EXPECT_EQ(out.system_prompt, "sys");
  EXPECT_EQ(out.platform.telegram, (TelegramConfig{"tg", {}}));
  // The discord fields come over in the other order: DiscordPlatformCfg{"dc", 99} becomes
  // DiscordConfig{99, "dc"}.
  EXPECT_EQ(out.platform.discord, (DiscordConfig{99, "dc"}));
  EXPECT_FALSE(out.platform.webhook);
  EXPECT_EQ(out.memory.path, std::optional<std::string>("/m"));
  EXPECT_EQ(out.browser.node_path, std::optional<std::string>("bunx"));
  EXPECT_EQ(out.identity.user_name, "Kim");
}

}  // namespace
}  // namespace talvoren::core
