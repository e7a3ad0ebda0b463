// The provider for the Anthropic messages API. Immutable once built; any
// number of threads may call it.
#pragma once

#include <string>
#include <vector>

#include "providers/openai.hpp"
#include "providers/provider.hpp"
#include "support/http.hpp"

namespace talvoren::providers {

inline constexpr const char* kAnthropicEndpoint = "https://api.anthropic.com/v1/messages";
inline constexpr const char* kAnthropicVersion = "2023-06-01";

class AnthropicProvider final : public Provider {
 public:
  // The program always uses the real endpoint; tests point it at loopback.
  AnthropicProvider(std::string api_key, std::string model,
                    std::string endpoint = kAnthropicEndpoint, ProviderTimeouts timeouts = {});

  // The messages in the service's form: system messages left out, tool
  // results as "tool_result" blocks, tool calls as "tool_use" blocks.
  static core::Json build_messages(const std::vector<core::Message>& messages);
  // The request body, without "stream".
  core::Json build_request(const core::ConversationContext& context) const;

  std::expected<ProviderResponse, core::ProviderError> chat(
      core::ConversationContext context) const override;
  std::expected<ReplyStream, core::ProviderError> chat_stream(
      core::ConversationContext context) const override;
  // A fixed list; sends nothing.
  std::expected<std::vector<std::string>, core::ProviderError> models() const override;

 private:
  support::HttpRequest request(const core::Json& body) const;

  std::string api_key_;
  std::string model_;
  std::string endpoint_;
  ProviderTimeouts timeouts_;
  support::HttpClient client_;
};

}  // namespace talvoren::providers
