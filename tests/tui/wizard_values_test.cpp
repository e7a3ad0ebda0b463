// How the wizards read numbers from answers and show keys, tokens and
// temperatures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tui/answers.hpp"
#include "tui/platform_wizard.hpp"
#include "tui/setup.hpp"

namespace talvoren::tui {
namespace {

TEST(MaskTest, ApiKey) {
  struct Case {
    std::string key;
    std::string masked;
  };
  const Case cases[] = {
      {"", "(none)"},
      {"a", "a…a"},
      {"abcd", "abc…abcd"},
      {"abcdefghij", "abc…ghij"},                           // 10
      {"abcdefghijkl", "abc…ijkl"},                         // 12
      {"abcdefghijklm", "abc…jklm"},                        // 13
      {"sk-" + std::string(39, 'x') + "WXYZ", "sk-…WXYZ"},  // 46
      {"abcdefgh", "abc…efgh"},                             // 8
      {"ab\xc3\xa9"
       "cdef",
       "ab…cdef"},                          // é over the head cut: moved back
      {"abcdef\xc3\xa9xyz", "abc…xyz"},     // é over the tail cut: moved forward
      {"\xe2\x82\xac\xe2\x82\xac", "€…€"},  // 6 bytes: head 3, tail from 2 up to 3
  };
  for (const Case& c : cases) EXPECT_EQ(mask_api_key(c.key), c.masked) << c.key;
}

TEST(MaskTest, Token) {
  struct Case {
    std::string token;
    std::string masked;
  };
  const Case cases[] = {
      {"", "(empty)"},
      {"abc", "abc..."},
      {"abcdefghij", "abcd..."},                                          // 10
      {"abcdefghijkl", "abcd..."},                                        // 12
      {"abcdefghijklm", "abcdefgh...jklm"},                               // 13
      {"123456789:" + std::string(32, 'A') + "wxyz", "12345678...wxyz"},  // 46
      {"abc\xc3\xa9xyz", "abc..."},                                       // é over the 4-byte cut
      {"abcdefg\xc3\xa9ijklmno", "abcdefg...lmno"},                       // é over the 8-byte cut
      {"abcdefghijklm\xc3\xa9xyz", "abcdefgh...xyz"},                     // é over the tail cut
  };
  for (const Case& c : cases) EXPECT_EQ(mask_token(c.token), c.masked) << c.token;
}

TEST(AnswerNumbersTest, UnsignedDecimalAndGuildId) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> number;
    std::optional<std::uint64_t> guild;
  };
  const Case cases[] = {
      {"123", 123, 123},
      {"+123", 123, 123},
      {"0", 0, 0},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"9223372036854775807", 9223372036854775807u, 9223372036854775807u},
      {"9223372036854775808", 9223372036854775808u, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"123456789012345678901", std::nullopt, std::nullopt},  // 21 digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_unsigned_decimal(c.text), c.number) << c.text;
    EXPECT_EQ(parse_guild_id(c.text), c.guild) << c.text;
  }
}

TEST(AnswerNumbersTest, DecimalFloat) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"0.7", 0.7},
      {"1", 1.0},
      {"+1.5", 1.5},
      {"-1", -1.0},
      {"1e0", 1.0},
      {"2E-1", 0.2},
      {".5", 0.5},
      {"3.", 3.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e999", inf},
      {"1e-999", 0.0},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"1.5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal_float(c.text), c.value) << c.text;
  ASSERT_TRUE(parse_decimal_float("nan"));
  EXPECT_TRUE(std::isnan(*parse_decimal_float("NaN")));
}

TEST(TemperatureTextTest, ShortestFormWithoutExponent) {
  struct Case {
    double value;
    std::string_view summary;
    std::string_view toml;
  };
  const Case cases[] = {
      {0.7, "0.7", "0.7"},
      {1.0, "1", "1.0"},
      {2.0, "2", "2.0"},
      {0.0, "0", "0.0"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {1e-7, "0.0000001", "0.0000001"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(temperature_text(c.value), c.summary);
    EXPECT_EQ(temperature_toml(c.value), c.toml);
  }
}

TEST(ProviderPresetTest, DefaultsFollowThePreset) {
  struct Case {
    ProviderKind kind;
    std::string_view name, id, model, url_prefix, url_path;
  };
  const Case cases[] = {
      {ProviderKind::OpenAI, "OpenAI", "openai", "gpt-4o", "https://", "/v1"},
      {ProviderKind::Anthropic, "Anthropic", "anthropic", "claude-sonnet-4-20250514", "https://",
       "/v1"},
      {ProviderKind::Ollama, "Ollama", "ollama", "llama3", "http://localhost:11434", ""},
      {ProviderKind::GoogleGemini, "Google Gemini", "google-gemini", "gemini-2.0-flash", "https://",
       "/v1"},
      {ProviderKind::DeepSeek, "DeepSeek", "deepseek", "deepseek-chat", "https://", "/v1"},
      {ProviderKind::OpenRouter, "OpenRouter", "openrouter", "openai/gpt-4o", "https://",
       "/api/v1"},
      {ProviderKind::Groq, "Groq", "groq", "llama3-70b-8192", "https://", "/openai/v1"},
  };
  for (const Case& c : cases) {
    const ProviderConfig config(c.kind);
    EXPECT_EQ(fmt::format("{}", c.kind), c.name);
    EXPECT_EQ(preset_of(c.kind).id, c.id);
    EXPECT_EQ(config.model, c.model);
    EXPECT_TRUE(config.base_url.starts_with(c.url_prefix)) << config.base_url;
    // The path is exactly what follows the host.
    const auto host_end = config.base_url.find('/', std::string_view("https://").size());
    EXPECT_EQ(host_end == std::string::npos ? "" : config.base_url.substr(host_end), c.url_path);
    EXPECT_EQ(config.api_key, "");
    EXPECT_EQ(config.temperature, 0.7);
    EXPECT_EQ(config.max_tokens, 4096u);
    EXPECT_FALSE(config.merge_system);
    EXPECT_FALSE(config.no_tools);
  }
}

}  // namespace
}  // namespace talvoren::tui
