#include "core/flat_config.hpp"

#include "support/text.hpp"

namespace talvoren::core {

bool is_flat_form(std::string_view text) {
  if (text.find("[provider]\n") != std::string_view::npos) return true;
  return text.find("[provider]") != std::string_view::npos &&
         text.find("[providers]") == std::string_view::npos;
}

TalvorenConfig FlatConfig::to_talvoren_config() const {
  // Reading guarantees a provider with its required keys.
  const FlatProvider p = provider.value_or(FlatProvider{});
  std::string name = support::to_lower(p.kind.value_or(""));
  // Every other kind the setup wizard offers is an OpenAI-compatible service;
  // filing it as "openai" keeps its base URL and key in reach of the agent.
  if (name != "openai" && name != "anthropic" && name != "ollama") name = "openai";

  TomlValue::Table table{{"model", TomlValue(p.model.value_or(""))},
                         {"base_url", TomlValue(p.base_url.value_or(""))}};
  if (p.api_key) table.emplace("api_key", TomlValue(*p.api_key));

  TalvorenConfig config;
  config.providers = ProvidersSection::empty();
  config.providers.default_name = name;
  config.providers.entries.emplace(name, TomlValue(std::move(table)));

  config.agent.name = agent && agent->name ? *agent->name : default_agent_name();
  config.agent.model = p.model.value_or("");
  config.agent.max_tokens = p.max_tokens.value_or(4096);
  config.agent.temperature = p.temperature.value_or(0.7);
  config.agent.system_prompt.clear();

  config.browser = BrowserSection{};
  if (browser) config.browser.node_path = browser->node_path;

  config.platform = platform;
  return config;
}

}  // namespace talvoren::core
