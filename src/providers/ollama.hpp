// The provider for an Ollama server (local or hosted) and for OpenAI-compatible
// endpoints reached through the Ollama settings; each request takes one of
// the two wire forms, chosen from the base URL and the key. Immutable once
// built; any number of threads may call it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "providers/provider.hpp"
#include "support/http.hpp"

namespace talvoren::providers {

inline constexpr const char* kHostedOllamaDomain = "ollama.com";
// A server that accepts a request and never answers must not hold a turn for
// ever; local models can be slow, so the bound is generous.
inline constexpr std::chrono::milliseconds kOllamaTimeout = std::chrono::seconds(300);

class OllamaProvider final : public Provider {
 public:
  // Every trailing "/" of `base_url` is removed. A present `api_key`, even an
  // empty one, is sent as a bearer credential.
  OllamaProvider(std::string base_url, std::string model,
                 std::optional<std::string> api_key = std::nullopt,
                 std::chrono::milliseconds timeout = kOllamaTimeout);

  const std::string& base_url() const { return base_url_; }
  // The URL that request paths are appended to.
  std::string normalized_base_url() const;
  // True for the OpenAI-compatible form, false for Ollama's native one.
  bool is_openai_compatible() const;

  std::expected<ProviderResponse, core::ProviderError> chat(
      core::ConversationContext context) const override;
  // One item, the whole reply text; no streaming of its own.
  std::expected<ReplyStream, core::ProviderError> chat_stream(
      core::ConversationContext context) const override;

 private:
  std::string base_url_;
  std::string model_;
  std::optional<std::string> api_key_;
  support::HttpClient client_;
};

}  // namespace talvoren::providers
