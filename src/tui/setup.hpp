// The provider setup wizard: seven provider presets, the settings the
// dialogue edits, the connection test, the flat configuration writer and the
// dialogue itself. Everything here is synchronous and runs on the caller's
// thread (the `setup` command's).
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvoren::tui {

// In menu order.
enum class ProviderKind : std::uint8_t {
  OpenAI,
  Anthropic,
  Ollama,
  GoogleGemini,
  DeepSeek,
  OpenRouter,
  Groq
};
inline constexpr std::size_t kProviderKindCount = 7;

struct ProviderPreset {
  std::string_view display_name;  // "Google Gemini"
  std::string_view id;            // "google-gemini", as written to the file
  std::string_view default_model;
  std::string_view key_hint;  // the environment variable named to the user
  std::string_view default_base_url;
};
const ProviderPreset& preset_of(ProviderKind kind);

// The working settings of the dialogue.
struct ProviderConfig {
  explicit ProviderConfig(ProviderKind preset);

  std::string base_url;
  std::string api_key;
  std::string model;
  double temperature = 0.7;
  std::uint32_t max_tokens = 4096;
  bool merge_system = false;
  bool no_tools = false;
  ProviderKind kind;
};

struct WizardResult {
  ProviderConfig config;
  std::filesystem::path config_path;
  bool connection_ok = false;
  ProviderKind kind;
};

// A result, nothing when the user cancelled or declined, or the display text
// of a failure to write the configuration file.
using SetupOutcome = std::expected<std::optional<WizardResult>, std::string>;
SetupOutcome run_setup_wizard();

// "(none)" for an empty key, else its first 3 bytes, "…" and its last 4 bytes,
// each cut moved to a character boundary inside its part.
std::string mask_api_key(std::string_view key);
// The shortest decimal form that reads back as the same number, never with an
// exponent ("0.7", "1", "NaN").
std::string temperature_text(double temperature);
// The same as a TOML float: always with a point ("2.0"), or "nan".
std::string temperature_toml(double temperature);

// True when the provider answered as reachable: a 2xx status, or 401/403
// (the endpoint exists and only refused the credentials). Requests the
// model list (an Ollama server without "/v1" is asked for its tags), with the
// key as bearer authorisation when there is one.
bool test_provider_connection(const ProviderConfig& config,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The records that mirror the flat configuration file, in the file's key order.
struct SerializedProvider {
  std::string kind;
  std::string base_url;
  std::string api_key;
  std::string model;
  double temperature = 0.7;
  std::uint32_t max_tokens = 4096;
  bool merge_system = false;
  bool no_tools = false;
};
struct SerializedAgent {
  std::string name = "talvoren";
};
struct SerializedBrowser {
  std::string node_path;
};
struct SerializedConfig {
  SerializedProvider provider;
  SerializedAgent agent;
  std::optional<SerializedBrowser> browser;  // only when `npx` was found

  // Runs the `npx` lookup.
  static SerializedConfig from(const ProviderConfig& config);
  std::string to_toml() const;
};

// The full path of `npx` as `which npx` prints it (first line, trimmed), or
// nothing when `which` cannot run, fails or prints nothing.
std::optional<std::string> find_npx();

// Writes the flat file to config_file_path(), replacing whatever was there;
// returns its path or the failure's display text.
std::expected<std::filesystem::path, std::string> write_config_file(const ProviderConfig& config);

}  // namespace talvoren::tui

template <>
struct fmt::formatter<talvoren::tui::ProviderKind> : fmt::formatter<std::string_view> {
  auto format(talvoren::tui::ProviderKind kind, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(talvoren::tui::preset_of(kind).display_name,
                                                    ctx);
  }
};
