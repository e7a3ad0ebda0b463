// The provider for OpenAI-style chat-completions services: the OpenAI API
// itself or any service offering "/chat/completions" and "/models" under
// another base URL. Immutable once built; any number of threads may call it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "providers/provider.hpp"
#include "providers/streaming.hpp"
#include "support/http.hpp"

namespace talvoren::providers {

inline constexpr const char* kOpenAIDefaultBaseUrl = "https://api.openai.com/v1";

// The time limits of the OpenAI-style and Anthropic providers. The program
// always uses the defaults; tests shorten them.
struct ProviderTimeouts {
  // Bounds one whole request, a streamed body included.
  std::chrono::milliseconds request = std::chrono::seconds(60);
  // Set on the client; every request replaces it with `request`.
  std::chrono::milliseconds client = std::chrono::seconds(120);
  std::chrono::milliseconds stream_idle = kStreamIdleLimit;
};

class OpenAIProvider final : public Provider {
 public:
  // Without `base_url` the public OpenAI API is used; a given one is kept as is.
  OpenAIProvider(std::string api_key, std::string model,
                 std::optional<std::string> base_url = std::nullopt,
                 ProviderTimeouts timeouts = {});

  // The chat request body, without "stream".
  core::Json build_request(const core::ConversationContext& context) const;

  std::expected<ProviderResponse, core::ProviderError> chat(
      core::ConversationContext context) const override;
  std::expected<ReplyStream, core::ProviderError> chat_stream(
      core::ConversationContext context) const override;
  std::expected<std::vector<std::string>, core::ProviderError> models() const override;

 private:
  support::HttpRequest request(std::string method, std::string_view path) const;

  std::string api_key_;
  std::string model_;
  std::string base_url_;
  ProviderTimeouts timeouts_;
  support::HttpClient client_;
};

}  // namespace talvoren::providers
