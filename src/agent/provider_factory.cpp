/*
 * Builds the model provider named by the configuration's default provider name, passing it the
 * key, model and, for OpenAI and Ollama, base URL from that provider's settings group.
 */
#include "agent/agent_loop.hpp"
#include "providers/anthropic.hpp"
#include "providers/ollama.hpp"
#include "providers/openai.hpp"
#include "support/log.hpp"

namespace talvoren::agent {

std::unique_ptr<providers::Provider> create_provider(const core::AgentConfig& config) {
  const auto& root = config.providers;
  const std::string& name = root.default_name;
  if (name == "anthropic") {
    // A missing group yields default-constructed settings rather than an error.
    const auto group = root.anthropic.value_or(core::AnthropicConfig{});
    return std::make_unique<providers::AnthropicProvider>(group.api_key, group.model);
  }
  if (name == "openai") {
    const auto group = root.openai.value_or(core::OpenAIConfig{});
    return std::make_unique<providers::OpenAIProvider>(group.api_key, group.model, group.base_url);
  }
  if (name == "ollama") {
    const auto group = root.ollama.value_or(core::OllamaConfig{});
    return std::make_unique<providers::OllamaProvider>(group.base_url, group.model, group.api_key);
  }
  support::log::warn("talvoren_agent::agent_loop", "Unknown provider '{}', falling back to OpenAI",
                     name);
  // An unrecognised name still yields an OpenAI provider, with an empty key and the top-level
  // model rather than any group's.
  return std::make_unique<providers::OpenAIProvider>("", config.model);
}

}  // namespace talvoren::agent
