// Building the context of a model request and shrinking a long history.
// Pure functions of their inputs; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.hpp"

namespace talvoren::agent {

// Bytes / 4, at least 1.
std::uint64_t estimate_tokens(std::string_view text);
// The text when it fits in `limit` bytes, else its first limit-1 bytes (cut
// back to a character boundary) followed by "…".
std::string truncate_str(std::string_view text, std::size_t limit);

class ContextCompressor {
 public:
  explicit ContextCompressor(std::uint64_t max_tokens);

  std::uint64_t max_messages() const { return max_messages_; }
  std::uint64_t keep_recent() const { return keep_recent_; }

  static core::ConversationContext build_context(const std::vector<core::Message>& history,
                                                 std::string_view system_prompt,
                                                 const std::vector<core::ToolDefinition>& tools,
                                                 std::uint64_t max_tokens);
  static std::uint64_t estimate_messages_tokens(const std::vector<core::Message>& messages);
  std::vector<core::Message> prune_tool_results(std::vector<core::Message> history) const;
  std::vector<core::Message> summarize_middle(std::vector<core::Message> history) const;
  // Shortens the history when it is over 3/4 of `max_tokens` or longer than
  // `max_messages`; otherwise returns it unchanged.
  std::vector<core::Message> compress(std::vector<core::Message> history,
                                      std::uint64_t max_tokens) const;

 private:
  std::size_t cutoff(std::size_t length) const;

  std::uint64_t max_messages_;
  std::uint64_t keep_recent_;
};

// The sum of the contents' token estimates, without per-message overhead: the
// figure the turns compare with 3/4 of the limit before compressing.
std::uint64_t history_token_estimate(const std::vector<core::Message>& history);

// Leaves out of a request's messages what the services reject: assistant tool
// calls that none of the tool messages directly after them answers, tool
// messages whose call is not in the request, and assistant messages with (or
// left with) neither content nor calls.
// The stored history keeps everything; only the request is cleaned.
std::vector<core::Message> answered_tool_calls_only(const std::vector<core::Message>& messages);

}  // namespace talvoren::agent
