/*
 * Checks that create_provider picks the provider class from providers.default_name by exact match,
 * and that each provider takes its model or URL from its own config group. Models are read back by
 * building a request from an empty context and taking its "model" field. Ollama is checked through
 * base_url instead. A name that matches none, whether in other case or empty, falls back to OpenAI
 * with the agent's own model and logs a warning.
 */
#include <gtest/gtest.h>

#include "agent/agent_loop.hpp"
#include "providers/anthropic.hpp"
#include "providers/ollama.hpp"
#include "providers/openai.hpp"
#include "support/log.hpp"

namespace talvoren::agent {
namespace {

// Any provider other than OpenAI or Anthropic gives "?", so a model comparison fails instead of
// crashing.
std::string requested_model(const providers::Provider& provider) {
  core::ConversationContext context;
  if (auto* openai = dynamic_cast<const providers::OpenAIProvider*>(&provider))
    return openai->build_request(context)["model"];
  if (auto* anthropic = dynamic_cast<const providers::AnthropicProvider*>(&provider))
    return anthropic->build_request(context)["model"];
  return "?";
}

TEST(CreateProviderTest, ChoosesByTheExactName) {
  core::AgentConfig config;
  config.model = "agent-model";
  config.providers.openai = core::OpenAIConfig{"k", "openai-model", "http://127.0.0.1:9/v1", 7};
  config.providers.anthropic = core::AnthropicConfig{"k", "claude-x", 3};
  config.providers.ollama = core::OllamaConfig{"http://127.0.0.1:11434", "llama-x", "", 9};

  config.providers.default_name = "openai";
  auto openai = create_provider(config);
  EXPECT_EQ(requested_model(*openai), "openai-model");

  config.providers.default_name = "anthropic";
  auto anthropic = create_provider(config);
  ASSERT_TRUE(dynamic_cast<providers::AnthropicProvider*>(anthropic.get()));
  EXPECT_EQ(requested_model(*anthropic), "claude-x");

  config.providers.default_name = "ollama";
  auto ollama = create_provider(config);
  auto* as_ollama = dynamic_cast<providers::OllamaProvider*>(ollama.get());
  ASSERT_TRUE(as_ollama);
  EXPECT_EQ(as_ollama->base_url(), "http://127.0.0.1:11434");

  // "Anthropic" differs from the accepted name only in case, and both it and the empty name must
  // take the fallback.
  for (const char* other : {"Anthropic", ""}) {
    support::log::CaptureSink capture("warn");
    config.providers.default_name = other;
    auto fallback = create_provider(config);
    ASSERT_TRUE(dynamic_cast<providers::OpenAIProvider*>(fallback.get())) << other;
    // The fallback uses config.model ("agent-model"), not the openai group's "openai-model".
    EXPECT_EQ(requested_model(*fallback), "agent-model") << other;
    EXPECT_TRUE(
        capture.contains(support::log::Level::Warn,
                         fmt::format("Unknown provider '{}', falling back to OpenAI", other)));
  }
}

// Out of line: g++ 12 inlines the reset into the copy below and then warns,
// wrongly, that the emptied group's strings may be read uninitialised.
[[gnu::noinline]] core::AgentConfig config_without_openai() {
  core::AgentConfig config;
  config.providers.openai.reset();
  return config;
}

// With the openai group reset, and the other groups as a plain AgentConfig leaves them, each
// provider must fall back to its built-in model or URL.
TEST(CreateProviderTest, AbsentGroupsTakeTheirDefaults) {
  core::AgentConfig config = config_without_openai();
  config.providers.default_name = "openai";
  EXPECT_EQ(requested_model(*create_provider(config)), "gpt-4o");
  config.providers.default_name = "anthropic";
  EXPECT_EQ(requested_model(*create_provider(config)), "claude-3-5-sonnet-20241022");
  config.providers.default_name = "ollama";
  auto ollama = create_provider(config);
  // A reference dynamic_cast throws std::bad_cast if this is not an Ollama provider, so the test
  // fails there.
  EXPECT_EQ(dynamic_cast<providers::OllamaProvider&>(*ollama).base_url(), "http://localhost:11434");
}

}  // namespace
}  // namespace talvoren::agent
