// The seven provider presets, the settings built from them, and how the
// summary and the file show those settings.
#include <array>
#include <charconv>
#include <cmath>

#include "support/text.hpp"
#include "tui/setup.hpp"

namespace talvoren::tui {
namespace {

// `preset_of` indexes this array by the integer value of a `ProviderKind`, so entry i must
// describe the kind whose value is i.
constexpr std::array<ProviderPreset, kProviderKindCount> kPresets{{
    {"OpenAI", "openai", "gpt-4o", "OPENAI_API_KEY", "https://api.openai.com/v1"},
    {"Anthropic", "anthropic", "claude-sonnet-4-20250514", "ANTHROPIC_API_KEY",
     "https://api.anthropic.com/v1"},
    {"Ollama", "ollama", "llama3", "OLLAMA_API_KEY (optional)", "http://localhost:11434"},
    {"Google Gemini", "google-gemini", "gemini-2.0-flash", "GEMINI_API_KEY",
     "https://generativelanguage.googleapis.com/v1"},
    {"DeepSeek", "deepseek", "deepseek-chat", "DEEPSEEK_API_KEY", "https://api.deepseek.com/v1"},
    {"OpenRouter", "openrouter", "openai/gpt-4o", "OPENROUTER_API_KEY",
     "https://openrouter.ai/api/v1"},
    {"Groq", "groq", "llama3-70b-8192", "GROQ_API_KEY", "https://api.groq.com/openai/v1"},
}};

// Shortest round-trip digits in plain positional form ("0.7", "2", "1e-05"
// never appears). The temperature is clamped to [0, 2] or NaN.
std::string fixed_shortest(double value) {
  // Any finite double in shortest fixed form fits. The longest, the smallest subnormal, is about
  // 330 characters.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

// `at` throws `std::out_of_range` for a kind past the array instead of reading beyond it.
const ProviderPreset& preset_of(ProviderKind kind) {
  return kPresets.at(static_cast<std::size_t>(kind));
}

ProviderConfig::ProviderConfig(ProviderKind preset)
    : base_url(preset_of(preset).default_base_url),
      model(preset_of(preset).default_model),
      kind(preset) {}

// Keeps the first 3 and last 4 bytes around a one-character ellipsis, with cuts moved to character
// boundaries; for example, "sk-abcdef123456" becomes "sk-…3456".
std::string mask_api_key(std::string_view key) {
  if (key.empty()) return "(none)";
  const std::size_t head = support::floor_boundary(key, std::min<std::size_t>(3, key.size()));
  const std::size_t tail = support::ceil_boundary(key, key.size() >= 4 ? key.size() - 4 : 0);
  return std::string(key.substr(0, head)) + "…" + std::string(key.substr(tail));
}

// Gives display text: "NaN" and "inf" or "-inf" for non-finite values, and otherwise plain digits
// such as "0.7".
std::string temperature_text(double temperature) {
  if (std::isnan(temperature)) return "NaN";
  if (std::isinf(temperature)) return temperature > 0 ? "inf" : "-inf";
  return fixed_shortest(temperature);
}

// TOML spells these values in lower case.
std::string temperature_toml(double temperature) {
  if (std::isnan(temperature)) return "nan";
  if (std::isinf(temperature)) return temperature > 0 ? "inf" : "-inf";
  std::string text = fixed_shortest(temperature);
  // Without a point, TOML would read 2 as an integer, so "2" becomes "2.0", while "0.7" stays as
  // it is.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace talvoren::tui
