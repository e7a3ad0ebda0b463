// A provider that answers from a script and records every request.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "providers/provider.hpp"

namespace talvoren::agent::testing {

// Both requests and replies live in a Shared object rather than in the provider, so a test can
// keep its handle after handing the provider itself to an agent.
class FakeProvider : public providers::Provider {
 public:
  using Reply = std::expected<providers::ProviderResponse, core::ProviderError>;

  // The mutex guards both containers. Replies are taken from the front in the order they were
  // scripted, and every context passed to chat is appended to requests.
  struct Shared {
    std::mutex mutex;
    std::deque<Reply> replies;
    std::vector<core::ConversationContext> requests;
    std::chrono::milliseconds delay{0};  // how long each request takes
  };

  explicit FakeProvider(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Reply chat(core::ConversationContext context) const override {
    // The sleep happens before the lock is taken, so calls on several threads wait out their
    // delays side by side rather than one after another.
    std::this_thread::sleep_for(shared_->delay);
    std::lock_guard lock(shared_->mutex);
    shared_->requests.push_back(std::move(context));
    // The request is recorded even when the script is empty. An empty script then answers with a
    // "stop" reply reading "(no script)" instead of an error.
    if (shared_->replies.empty()) return providers::ProviderResponse{"(no script)", "stop", {}};
    Reply reply = std::move(shared_->replies.front());
    shared_->replies.pop_front();
    return reply;
  }

  std::expected<providers::ReplyStream, core::ProviderError> chat_stream(
      core::ConversationContext) const override {
    // Streaming always returns a stream error, since only chat answers from the script.
    return std::unexpected(core::ProviderError::stream("not scripted"));
  }

 private:
  std::shared_ptr<Shared> shared_;
};

inline providers::ProviderResponse text_reply(std::string text) {
  return providers::ProviderResponse{std::move(text), "stop", std::nullopt};
}

inline providers::ProviderResponse tool_reply(std::vector<core::ToolCall> calls,
                                              std::string text = "") {
  // The finish reason "tool_calls" marks a reply that carries calls, and its text defaults to
  // empty.
  return providers::ProviderResponse{std::move(text), "tool_calls", std::move(calls)};
}

}  // namespace talvoren::agent::testing
