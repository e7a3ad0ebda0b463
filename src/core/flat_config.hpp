// The flat single-provider form of the TOML configuration file, as the setup
// wizard writes it: one `[provider]` table, optional `[agent]`, `[browser]`
// and `[platform]` tables. Read here, then rebuilt into a `TalvorenConfig`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_records.hpp"

namespace talvoren::core {

struct FlatProvider {
  std::optional<std::string> kind;      // required
  std::optional<std::string> base_url;  // required
  std::optional<std::string> api_key;
  std::optional<std::string> model;  // required
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  bool merge_system = false;
  bool no_tools = false;
};

struct FlatAgent {
  std::optional<std::string> name;
};

struct FlatBrowser {
  std::optional<std::string> node_path;
};

struct FlatConfig {
  std::optional<FlatProvider> provider;  // required
  std::optional<FlatAgent> agent;
  std::optional<FlatBrowser> browser;
  // Chat tokens that the platform wizard appends to a flat file; read by the
  // same rules as in the sectioned form so that `serve` sees them.
  PlatformSection platform;

  static std::expected<FlatConfig, std::string> from_toml_str(std::string_view text);
  // The sectioned record that this file stands for.
  TalvorenConfig to_talvoren_config() const;
};

// True when a TOML text is in the flat form: it holds "[provider]" followed by
// a line feed anywhere, or "[provider]" and no "[providers]". Judged on the
// raw text, comments and strings included.
bool is_flat_form(std::string_view text);

}  // namespace talvoren::core
