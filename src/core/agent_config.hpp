// The runtime configuration that the agent, its providers and the commands
// read. Built once per command (from a file or as the default) and then owned
// by whoever runs the agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvoren::core {

// Initial `base_url` of every OllamaConfig, so an Ollama group built without that key points here.
inline constexpr const char* kLocalOllamaUrl = "http://localhost:11434";

// A group the conversion builds from its providers entry, where a key overwrites a field only when
// it holds a value of the expected kind; every other field keeps the initializer shown here.
struct OpenAIConfig {
  std::string api_key;
  std::string model = "gpt-4o";
  // Absent unless the providers entry has a `base_url` string.
  std::optional<std::string> base_url;
  std::uint32_t max_retries = 3;
  bool operator==(const OpenAIConfig&) const = default;
};

struct AnthropicConfig {
  std::string api_key;
  std::string model = "claude-3-5-sonnet-20241022";
  std::uint32_t max_retries = 3;
  bool operator==(const AnthropicConfig&) const = default;
};

struct OllamaConfig {
  std::string base_url = kLocalOllamaUrl;
  std::string model = "llama3";
  std::optional<std::string> api_key;
  std::uint32_t max_retries = 2;
  bool operator==(const OllamaConfig&) const = default;
};

struct ProviderRootConfig {
  std::string default_name = "openai";  // `default` in the file
  // Present in a default-built AgentConfig, but the conversion assigns whatever the providers
  // entries yield, so this becomes absent when they have no "openai" key.
  std::optional<OpenAIConfig> openai = OpenAIConfig{};
  // Stays absent unless the providers entries hold an "anthropic" key; the same holds for `ollama`
  // below.
  std::optional<AnthropicConfig> anthropic;
  std::optional<OllamaConfig> ollama;
  bool operator==(const ProviderRootConfig&) const = default;
};

struct TelegramConfig {
  std::string bot_token;
  std::vector<std::int64_t> allowed_users;  // always empty; nothing reads it
  bool operator==(const TelegramConfig&) const = default;
};

struct DiscordConfig {
  std::optional<std::uint64_t> guild_id;
  std::string bot_token;
  bool operator==(const DiscordConfig&) const = default;
};

// Has no settings; the conversion resets `webhook`, so a converted configuration never carries
// one.
struct WebhookConfig {
  bool operator==(const WebhookConfig&) const = default;
};

struct PlatformRootConfig {
  std::string default_name = "cli";
  std::optional<TelegramConfig> telegram;
  std::optional<DiscordConfig> discord;
  std::optional<WebhookConfig> webhook;
  bool operator==(const PlatformRootConfig&) const = default;
};

struct MemoryRootConfig {
  std::string backend = "local";
  std::optional<std::string> path;
  std::uint64_t max_entries = 10000;
  bool auto_compress = true;
  bool operator==(const MemoryRootConfig&) const = default;
};

struct IdentitySection {
  std::string agent_name;
  std::string agent_role;
  std::string user_name;
  std::string user_role;
  bool setup_complete = false;
  bool operator==(const IdentitySection&) const = default;
};

struct BrowserSection {
  bool enabled = false;
  std::optional<std::string> camofox_url;
  std::optional<std::string> node_path;  // empty counts as absent
  bool operator==(const BrowserSection&) const = default;
};

// Carried groups that nothing sets or reads.
struct SkillsRootConfig {
  std::optional<std::string> directory;
  bool enabled = true;
  bool auto_load = true;
  bool operator==(const SkillsRootConfig&) const = default;
};
struct SecurityRootConfig {
  std::optional<std::string> policy;
  bool sanitize_input = true;
  bool block_destructive = true;
  bool operator==(const SecurityRootConfig&) const = default;
};
struct KanbanRootConfig {
  std::uint64_t max_tasks = 5;
  bool enabled = true;
  bool auto_assign = true;
  bool operator==(const KanbanRootConfig&) const = default;
};

// Converting a default TalvorenConfig yields a value equal to `AgentConfig{}` under this equality:
// the section defaults match these initializers, and the default providers entry gives an OpenAI
// group with an empty key, model "gpt-4o", no base URL and 3 retries.
struct AgentConfig {
  std::string name = "talvoren";
  std::string model = "gpt-4o";
  // Taken unchanged from the agent section; a file can set any value up to the largest
  // `std::uint64_t`.
  std::uint64_t max_tokens = 4096;
  double temperature = 0.7;
  // Empty by default.
  std::string system_prompt;
  ProviderRootConfig providers;
  PlatformRootConfig platform;
  MemoryRootConfig memory;
  IdentitySection identity;
  BrowserSection browser;
  SkillsRootConfig skills;
  SecurityRootConfig security;
  KanbanRootConfig kanban;
  bool operator==(const AgentConfig&) const = default;
};

}  // namespace talvoren::core
