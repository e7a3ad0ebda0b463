// The interface behind which the agent talks to a language model. A provider
// keeps no state that changes between calls: it may be used from any number
// of threads at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/types.hpp"
#include "support/channel.hpp"

namespace talvoren::providers {

struct ProviderResponse {
  std::string content;
  std::string finish_reason;
  std::optional<std::vector<core::ToolCall>> tool_calls;
};

using StreamItem = std::expected<std::string, core::ProviderError>;

// A streamed reply, pulled item by item. Dropping it tells the reader task to
// stop at its next delivery.
class ReplyStream {
 public:
  explicit ReplyStream(support::Receiver<StreamItem> receiver) : receiver_(std::move(receiver)) {}
  // The next item; nullopt once the producer is done.
  std::optional<StreamItem> next() { return receiver_.recv(); }

 private:
  support::Receiver<StreamItem> receiver_;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::expected<ProviderResponse, core::ProviderError> chat(
      core::ConversationContext context) const = 0;
  virtual std::expected<ReplyStream, core::ProviderError> chat_stream(
      core::ConversationContext context) const = 0;
  virtual std::expected<std::vector<std::string>, core::ProviderError> models() const {
    return std::vector<std::string>{};
  }
  virtual bool supports_tools() const { return true; }
};

}  // namespace talvoren::providers
