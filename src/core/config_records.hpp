// The records of the sectioned configuration file: a root of seven sections,
// each a record of named settings with its own defaults. Plain values, built
// once per command by a document reader and handed to the conversion.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/agent_config.hpp"
#include "core/toml_value.hpp"

namespace talvoren::core {

inline std::string default_agent_name() { return "talvoren"; }
inline std::string default_agent_model() { return "gpt-4o"; }
inline std::string default_provider_default() { return "openai"; }
inline std::string default_platform_default() { return "cli"; }
inline std::string default_memory_backend() { return "local"; }
inline std::string default_gateway_host() { return "127.0.0.1"; }

struct AgentSection {
  std::string name = default_agent_name();
  std::string model = default_agent_model();
  std::uint64_t max_tokens = 4096;
  double temperature = 0.7;
  std::string system_prompt;
  bool operator==(const AgentSection&) const = default;
};

struct ProvidersSection {
  // The section default (no `providers` key at all) names "openai" and holds
  // one "openai" table; a `[providers]` table that is present starts from
  // `empty()` instead.
  ProvidersSection();
  static ProvidersSection empty();

  std::string default_name;                            // `default` in the file
  std::unordered_map<std::string, TomlValue> entries;  // every other key, as read
  bool operator==(const ProvidersSection&) const = default;
};

struct TelegramPlatformCfg {
  std::string bot_token;
  bool operator==(const TelegramPlatformCfg&) const = default;
};

struct DiscordPlatformCfg {
  std::string bot_token;
  std::optional<std::uint64_t> guild_id;
  bool operator==(const DiscordPlatformCfg&) const = default;
};

struct PlatformSection {
  std::string default_name = default_platform_default();  // `default` in the file
  std::optional<TelegramPlatformCfg> telegram;
  std::optional<DiscordPlatformCfg> discord;
  bool operator==(const PlatformSection&) const = default;
};

struct MemorySection {
  std::string backend = default_memory_backend();
  std::optional<std::string> path;
  std::uint64_t max_entries = 10000;
  bool auto_compress = true;
  bool operator==(const MemorySection&) const = default;
};

struct GatewaySection {
  bool enabled = false;
  std::uint16_t port = 8765;
  std::string host = default_gateway_host();
  bool operator==(const GatewaySection&) const = default;
};

// `BrowserSection` and `IdentitySection` are shared with the runtime
// configuration (core/agent_config.hpp), which carries them unchanged.

struct TalvorenConfig {
  AgentSection agent;
  ProvidersSection providers;
  PlatformSection platform;
  MemorySection memory;
  GatewaySection gateway;
  BrowserSection browser;
  IdentitySection identity;

  // Read a whole document; the error is the failure's display text.
  static std::expected<TalvorenConfig, std::string> from_toml_str(std::string_view text);
  static std::expected<TalvorenConfig, std::string> from_yaml_str(std::string_view text);
};

}  // namespace talvoren::core
