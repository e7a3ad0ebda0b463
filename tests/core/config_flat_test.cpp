/*
 * Tests the flat configuration form. is_flat_form decides from raw text whether a document uses
 * it, FlatConfig::from_toml_str reads it, to_talvoren_config turns it into the nested form, and
 * to_agent_config finishes the path. convert_flat runs that whole chain, records a test failure
 * with the error text when reading fails, and then returns a default AgentConfig. The failure
 * cases compare the full error text.
 */
#include <gtest/gtest.h>

#include "core/config_convert.hpp"
#include "core/flat_config.hpp"

namespace talvoren::core {
namespace {

AgentConfig convert_flat(const std::string& text) {
  auto flat = FlatConfig::from_toml_str(text);
  EXPECT_TRUE(flat.has_value()) << text << "\n" << (flat ? "" : flat.error());
  return flat ? to_agent_config(flat->to_talvoren_config()) : AgentConfig{};
}

TEST(ConfigFlatTest, DetectsTheFlatFormOnRawText) {
  struct Case {
    std::string text;
    bool flat;
  };
  // The check works on raw text: even a commented-out [provider] counts. An empty [providers]
  // table does not prevent the flat form, but one holding an entry does. A [providers] header
  // after a CRLF line also gives false, and empty text is not flat.
  const Case cases[] = {
      {"[provider]\nkind = \"x\"", true},
      {"[providers]\n[provider]\n", true},
      {"# [provider]\n[agent]\n", true},
      {"[providers]\nx = 1\n[provider]", false},
      {"[provider]", true},
      {"[provider]\r\n[providers]", false},
      {"[agent]\n[providers.openai]\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_flat_form(c.text), c.flat) << c.text;
}

TEST(ConfigFlatTest, EachSetupKindReachesItsService) {
  struct Case {
    std::string kind;
    std::string name;  // the provider the agent will build
  };
  // Every kind besides openai, anthropic and ollama in this list is expected to build the openai
  // provider with the given base_url. Kind matching ignores case, as "Anthropic" shows.
  const Case cases[] = {
      {"openai", "openai"},        {"anthropic", "anthropic"}, {"ollama", "ollama"},
      {"google-gemini", "openai"}, {"deepseek", "openai"},     {"openrouter", "openai"},
      {"groq", "openai"},          {"Anthropic", "anthropic"},
  };
  for (const auto& c : cases) {
    // Only kind, base_url, api_key and model are given, so name, max_tokens and temperature must
    // come out as talvoren, 4096 and 0.7.
    const auto config = convert_flat("[provider]\nkind = \"" + c.kind +
                                     "\"\nbase_url = \"https://api.example\"\napi_key = \"k1\"\n"
                                     "model = \"m1\"\n");
    EXPECT_EQ(config.providers.default_name, c.name) << c.kind;
    EXPECT_EQ(config.model, "m1");
    EXPECT_EQ(config.name, "talvoren");
    EXPECT_EQ(config.max_tokens, 4096u);
    EXPECT_DOUBLE_EQ(config.temperature, 0.7);
    // Exactly one provider group is filled, the one named by default_name.
    EXPECT_EQ(config.providers.openai.has_value(), c.name == "openai") << c.kind;
    EXPECT_EQ(config.providers.anthropic.has_value(), c.name == "anthropic") << c.kind;
    EXPECT_EQ(config.providers.ollama.has_value(), c.name == "ollama") << c.kind;
    if (c.name == "openai") {
      EXPECT_EQ(*config.providers.openai,
                (OpenAIConfig{"k1", "m1", std::string("https://api.example"), 3}));
    } else if (c.name == "anthropic") {
      EXPECT_EQ(*config.providers.anthropic, (AnthropicConfig{"k1", "m1", 3}));
    } else {
      // For ollama, base_url is the first field and the key the optional third, with 2 retries
      // where the other groups get 3.
      EXPECT_EQ(*config.providers.ollama,
                (OllamaConfig{"https://api.example", "m1", std::string("k1"), 2}));
    }
  }
}

TEST(ConfigFlatTest, OllamaWithoutKeyAndTheOptionalTables) {
  // "Ollama" in any case is accepted, and no api_key leaves the ollama key as nullopt. The integer
  // temperature 1 reads as 1.0, max_tokens takes the full u32 maximum 4294967295, and a [gateway]
  // table with a string port must not stop the parse.
  const auto config = convert_flat(R"([provider]
kind = "Ollama"
base_url = "http://127.0.0.1:11434"
model = "qwen"
temperature = 1
max_tokens = 4294967295
[agent]
name = "scout"
[browser]
node_path = "/usr/bin/bunx"
[platform.telegram]
bot_token = "tg"
[gateway]
port = "ignored in the flat form"
)");
  EXPECT_EQ(config.providers.default_name, "ollama");
  EXPECT_EQ(*config.providers.ollama,
            (OllamaConfig{"http://127.0.0.1:11434", "qwen", std::nullopt, 2}));
  EXPECT_DOUBLE_EQ(config.temperature, 1.0);
  EXPECT_EQ(config.max_tokens, 4294967295u);
  EXPECT_EQ(config.name, "scout");
  EXPECT_EQ(config.browser.node_path, std::optional<std::string>("/usr/bin/bunx"));
  ASSERT_TRUE(config.platform.telegram);
  EXPECT_EQ(config.platform.telegram->bot_token, "tg");
}

// Six positional elements are accepted: the third becomes api_key and the sixth, 10, becomes
// max_tokens. A one-element agent array fills the name.
TEST(ConfigFlatTest, PositionalProviderNeedsSixElements) {
  const auto config =
      convert_flat("provider = [\"openai\", \"u\", \"k\", \"m\", 0.1, 10]\nagent = [\"a\"]\n");
  EXPECT_EQ(config.providers.openai->api_key, "k");
  EXPECT_EQ(config.max_tokens, 10u);
  EXPECT_EQ(config.name, "a");
}

TEST(ConfigFlatTest, Failures) {
  struct Case {
    std::string doc;
    std::string error;
  };
  // Missing fields are reported at the [provider] header. When the only [provider] is inside a
  // comment, the message has no frame at all. A date given as provider is reported as missing kind
  // at the date's column. 4294967296, one past the u32 maximum, is rejected at max_tokens.
  const Case cases[] = {
      {"[provider]\nbase_url = \"u\"\nmodel = \"m\"\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [provider]\n"
       "  | ^^^^^^^^^^\n"
       "missing field `kind`\n"},
      {"[provider]\nkind = \"openai\"\nmodel = \"m\"\n",
       "TOML parse error at line 1, column 1\n"
       "  |\n"
       "1 | [provider]\n"
       "  | ^^^^^^^^^^\n"
       "missing field `base_url`\n"},
      {"# [provider]\n[agent]\nname = \"x\"\n", "missing field `provider`\n"},
      {"provider = [\"openai\", \"u\"]",
       "TOML parse error at line 1, column 12\n"
       "  |\n"
       "1 | provider = [\"openai\", \"u\"]\n"
       "  |            ^^^^^^^^^^^^^^^\n"
       "invalid length 2, expected struct FlatProvider with 8 elements\n"},
      {"provider = { kind = \"a\", base_url = \"u\", model = \"m\" }\nagent = []",
       "TOML parse error at line 2, column 9\n"
       "  |\n"
       "2 | agent = []\n"
       "  |         ^^\n"
       "invalid length 0, expected struct FlatAgent with 1 element\n"},
      {"[provider]\nkind = \"a\"\nbase_url = \"u\"\nmodel = \"m\"\nmax_tokens = 4294967296\n",
       "TOML parse error at line 5, column 14\n"
       "  |\n"
       "5 | max_tokens = 4294967296\n"
       "  |              ^^^^^^^^^^\n"
       "invalid value: integer `4294967296`, expected u32\n"},
      {"provider = 1979-05-27\n",
       "TOML parse error at line 1, column 12\n"
       "  |\n"
       "1 | provider = 1979-05-27\n"
       "  |            ^^^^^^^^^^\n"
       "missing field `kind`\n"},
      {"[provider]\nkind = \"a\"\nbase_url = \"u\"\nmodel = \"m\"\n[platform]\ntelegram = \"t\"\n",
       "TOML parse error at line 6, column 12\n"
       "  |\n"
       "6 | telegram = \"t\"\n"
       "  |            ^^^\n"
       "invalid type: string \"t\", expected struct TelegramPlatformCfg\n"},
  };
  for (const auto& c : cases) {
    auto result = FlatConfig::from_toml_str(c.doc);
    ASSERT_FALSE(result.has_value()) << c.doc;
    EXPECT_EQ(result.error(), c.error) << c.doc;
  }
}

}  // namespace
}  // namespace talvoren::core
