// The provider setup dialogue: preset, settings, summary, connection test,
// the file, and the offer to install the service.
#include "tui/setup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/service.hpp"
#include "support/terminal_text.hpp"
#include "support/text.hpp"
#include "tui/answers.hpp"
#include "tui/banner.hpp"
#include "tui/prompts.hpp"

namespace talvoren::tui {
namespace {

void say(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A prompt's answer trimmed, or nothing when the prompt was cancelled.
std::optional<std::string> trimmed(std::optional<std::string> answer) {
  // A cancelled prompt stays nullopt, so callers can tell it apart from an empty answer, which
  // means "keep the current value".
  if (!answer) return std::nullopt;
  return std::string(support::trim(*answer));
}

std::optional<std::string> ask(std::string_view label,
                               std::optional<std::string_view> default_text) {
  return trimmed(text_input(label, default_text));
}

std::optional<ProviderKind> choose_provider() {
  // Entry i is the preset of enum value i, so the index `selection_menu` returns can be cast
  // straight back to `ProviderKind`.
  std::array<std::string_view, kProviderKindCount> names;
  for (std::size_t i = 0; i < kProviderKindCount; ++i) {
    names[i] = preset_of(static_cast<ProviderKind>(i)).display_name;
  }
  const auto chosen = selection_menu("Choose a provider:", names);
  if (!chosen) return std::nullopt;
  return static_cast<ProviderKind>(*chosen);
}

// Steps that edit the settings; false when a prompt was cancelled.
bool edit_settings(ProviderConfig& config) {
  // An empty answer keeps the preset's URL. Only nullopt, a cancel, ends the dialogue with false.
  auto base_url = ask("Base URL", config.base_url);
  if (!base_url) return false;
  if (!base_url->empty()) config.base_url = std::move(*base_url);

  say(fmt::format("  (Hint: set via {} env var or enter now)\n", preset_of(config.kind).key_hint));
  // Unlike the URL and model, the key is stored even when empty, so an empty answer leaves the
  // config with no key.
  auto key = trimmed(secret_input("API Key"));
  if (!key) return false;
  config.api_key = std::move(*key);

  auto model = ask("Model", config.model);
  if (!model) return false;
  if (!model->empty()) config.model = std::move(*model);

  // An answer that does not parse leaves the temperature as it was. "3.5" is clamped to 2.0, and
  // "-1" becomes 0.0.
  auto temperature = ask("Temperature (0.0-2.0)", "0.7");
  if (!temperature) return false;
  if (!temperature->empty()) {
    // NaN compares false both ways and so passes the clamp unchanged.
    if (auto value = parse_decimal_float(*temperature)) {
      config.temperature = std::isnan(*value) ? *value : std::clamp(*value, 0.0, 2.0);
    }
  }

  auto max_tokens = ask("Max Tokens", "4096");
  if (!max_tokens) return false;
  if (!max_tokens->empty()) {
    // Text that does not parse, or a value above UINT32_MAX such as 5000000000, leaves max_tokens
    // at its earlier value.
    if (auto value = parse_unsigned_decimal(*max_tokens); value && *value <= UINT32_MAX) {
      config.max_tokens = static_cast<std::uint32_t>(*value);
    }
  }
  return true;
}

void show_summary(const ProviderConfig& config) {
  say("\n");
  section_header("Configuration Summary");
  std::string lines = fmt::format(
      "  Provider:    {}\n"
      "  Base URL:    {}\n"
      "  API Key:     {}\n"
      "  Model:       {}\n"
      "  Temperature: {}\n"
      "  Max Tokens:  {}\n",
      config.kind, config.base_url, mask_api_key(config.api_key), config.model,
      temperature_text(config.temperature), config.max_tokens);
  // These lines appear only when the flag is set, so the summary usually shows six rows.
  if (config.merge_system) lines += "  Merge System: true\n";
  if (config.no_tools) lines += "  No Tools:    true\n";
  say(lines);
}

void offer_service() {
  say("\n");
  section_header("System Service");
  say("  TalVoren can run as a system service and auto-start on boot.\n");
  say("  This keeps the gateway server running in the background.\n");
  constexpr std::string_view kLater = "  You can install later with: talvoren service install\n";
  // The default answer is no. Declining and a failed install both end with the hint to install
  // later.
  if (!confirm_prompt("Install TalVoren system service (auto-start on boot)?", false)) {
    say(kLater);
    return;
  }
  show_status(StatusKind::Info, "Installing system service...");
  auto status = core::install_service();
  if (status) {
    show_status(StatusKind::Success,
                fmt::format("Service installed! (init: {})", status->init_system));
  } else {
    // The error's display text has terminal control sequences stripped before it is printed.
    show_status(StatusKind::Warning,
                fmt::format("Could not install service: {}",
                            support::strip_terminal_controls(status.error().display())));
    say(kLater);
  }
}

}  // namespace

SetupOutcome run_setup_wizard() {
  say("\n");
  say(render_fallback_colored() + "\n");
  say("\n");
  section_header("Setup Wizard");
  say("Select your LLM provider:\n");
  const auto kind = choose_provider();
  if (!kind) {
    show_status(StatusKind::Info, "Setup cancelled.");
    return std::nullopt;
  }

  say("\n");
  show_status(StatusKind::Info, fmt::format("Configuring provider: {}", *kind));
  ProviderConfig config(*kind);
  say("\n");
  if (!edit_settings(config)) return std::nullopt;

  if (config.kind == ProviderKind::Ollama &&
      config.base_url.find("localhost") != std::string::npos) {
    config.merge_system = true;
    config.no_tools = true;
    say("\n");
    show_status(StatusKind::Info, "Local Ollama detected: merge_system=true, no_tools=true");
  }

  show_summary(config);
  say("\n");
  if (!confirm_prompt("Save this configuration?", true)) {
    show_status(StatusKind::Info, "Setup cancelled.");
    return std::nullopt;
  }

  say("\n");
  show_status(StatusKind::Info, "Running connection test...");
  // The test's result never stops the dialogue. It is only reported and passed back in the result.
  const bool connection_ok = test_provider_connection(config);
  if (connection_ok) {
    show_status(StatusKind::Success, "Connection successful!");
  } else {
    show_status(StatusKind::Warning, "Connection test failed — config will still be saved.");
    say("  (You can retry later or adjust settings manually)\n");
  }

  say("\n");
  if (!confirm_prompt("Write config file?", true)) {
    show_status(StatusKind::Info, "Setup cancelled.");
    return std::nullopt;
  }
  // A failed write returns its text as the error side, while every cancel above returns nullopt.
  auto path = write_config_file(config);
  if (!path) return std::unexpected(path.error());
  show_status(StatusKind::Success,
              fmt::format("Configuration saved to {}", support::lossy_utf8(path->native())));

  offer_service();
  // Flushes the buffered output so everything said appears before control returns to the caller.
  std::fflush(stdout);
  return WizardResult{std::move(config), std::move(*path), connection_ok, *kind};
}

}  // namespace talvoren::tui
