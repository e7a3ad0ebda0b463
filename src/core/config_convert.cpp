/*
 * Maps the sectioned file record onto the runtime configuration. Agent, memory, identity and
 * browser values move across directly. Each provider group is rebuilt from the loosely typed
 * entries of the providers section. A key is taken only when it holds a value of the expected
 * kind, and anything else leaves that group's default in place. Platform groups are copied field
 * by field, the gateway section is dropped, and the skills, security and kanban groups keep their
 * defaults.
 */
#include "core/config_convert.hpp"

namespace talvoren::core {
namespace {

// Only a string overwrites `out`; a missing key or a value of another kind leaves it as it was.
void take_text(const TomlValue& table, std::string_view key, std::string& out) {
  if (const auto* v = table.find(key)) {
    if (const auto* s = v->as<std::string>()) out = *s;
  }
}

// A string sets the optional; otherwise it keeps its current state, so an absent value stays
// absent.
void take_text(const TomlValue& table, std::string_view key, std::optional<std::string>& out) {
  if (const auto* v = table.find(key)) {
    if (const auto* s = v->as<std::string>()) out = *s;
  }
}

// An integer's low 32 bits, read as unsigned.
void take_retries(const TomlValue& table, std::uint32_t& out) {
  // For example, -1 becomes 4294967295 and 4294967298 becomes 2. A non-integer value keeps the
  // default.
  if (const auto* v = table.find("max_retries")) {
    if (const auto* n = v->as<std::int64_t>()) out = static_cast<std::uint32_t>(*n);
  }
}

// A group is present whenever its entry is; only a table can change its
// defaults, since `find` sees no keys in any other kind of value.
template <typename Group, typename Fill>
std::optional<Group> group_from(const ProvidersSection& providers, const std::string& name,
                                Fill fill) {
  // The group starts from its own initializers, and `fill` overwrites only what the entry
  // supplies, so an empty table gives the pure defaults.
  auto it = providers.entries.find(name);
  if (it == providers.entries.end()) return std::nullopt;
  Group group;
  fill(it->second, group);
  return group;
}

}  // namespace

// Takes the record by value so its strings can be moved out; nothing reads `config` afterwards.
AgentConfig to_agent_config(TalvorenConfig config) {
  AgentConfig out;
  out.name = std::move(config.agent.name);
  out.model = std::move(config.agent.model);
  out.max_tokens = config.agent.max_tokens;
  out.temperature = config.agent.temperature;
  out.system_prompt = std::move(config.agent.system_prompt);

  const auto& providers = config.providers;
  // Copied as written and not checked against the groups present, so it may name a provider that
  // has no group.
  out.providers.default_name = providers.default_name;
  out.providers.openai =
      group_from<OpenAIConfig>(providers, "openai", [](const TomlValue& t, OpenAIConfig& g) {
        take_text(t, "api_key", g.api_key);
        take_text(t, "model", g.model);
        take_text(t, "base_url", g.base_url);
        take_retries(t, g.max_retries);
      });
  out.providers.anthropic = group_from<AnthropicConfig>(providers, "anthropic",
                                                        [](const TomlValue& t, AnthropicConfig& g) {
                                                          take_text(t, "api_key", g.api_key);
                                                          take_text(t, "model", g.model);
                                                          take_retries(t, g.max_retries);
                                                        });
  out.providers.ollama =
      group_from<OllamaConfig>(providers, "ollama", [](const TomlValue& t, OllamaConfig& g) {
        take_text(t, "base_url", g.base_url);
        take_text(t, "model", g.model);
        take_text(t, "api_key", g.api_key);
        take_retries(t, g.max_retries);
      });

  out.platform.default_name = std::move(config.platform.default_name);
  if (config.platform.telegram) {
    // Only the token carries over; the user list is always left empty.
    out.platform.telegram = TelegramConfig{std::move(config.platform.telegram->bot_token), {}};
  }
  if (config.platform.discord) {
    out.platform.discord = DiscordConfig{config.platform.discord->guild_id,
                                         std::move(config.platform.discord->bot_token)};
  }
  // PlatformSection has no webhook field, so nothing from the file can set this.
  out.platform.webhook.reset();

  out.memory.backend = std::move(config.memory.backend);
  out.memory.path = std::move(config.memory.path);
  out.memory.max_entries = config.memory.max_entries;
  out.memory.auto_compress = config.memory.auto_compress;

  // Both sections share their types with the runtime configuration and move across whole.
  // `skills`, `security` and `kanban` are never assigned, so they keep AgentConfig's initializers.
  out.identity = std::move(config.identity);
  out.browser = std::move(config.browser);
  return out;
}

}  // namespace talvoren::core
