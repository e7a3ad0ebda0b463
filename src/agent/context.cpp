/*
 * Estimates token counts from byte length and shortens a message history in two steps: old tool
 * results are cut to short excerpts, and if the history is still too big the middle is replaced by
 * one summary message. ContextCompressor derives its message limit and the size of the untouched
 * recent tail from a token budget; compress() runs the steps in that order and stops after pruning
 * when that is enough. answered_tool_calls_only separately strips unmatched tool calls and results
 * from a request's messages.
 */
#include "agent/context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "support/log.hpp"
#include "support/text.hpp"

namespace talvoren::agent {
namespace {
constexpr std::string_view kTarget = "talvoren_agent::context";
constexpr std::size_t kPrunedToolResultBytes = 200;
constexpr std::size_t kSnippetBytes = 80;
}  // namespace

std::uint64_t estimate_tokens(std::string_view text) {
  // Four bytes per token, never zero: 3 bytes give 1, 400 bytes give 100.
  return std::max<std::uint64_t>(text.size() / 4, 1);
}

std::string truncate_str(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // One byte is kept back for the ellipsis, which itself takes three bytes in UTF-8; with limit 0
  // the result is just the ellipsis.
  const std::size_t keep = limit == 0 ? 0 : limit - 1;
  std::string out(support::cut_at_boundary(text, keep));
  out += "…";
  return out;
}

// One message allowed per 200 tokens, at least 20, with half of them kept verbatim at the end:
// 128000 tokens give 640 and 320, 1000 tokens give 20 and 10.
ContextCompressor::ContextCompressor(std::uint64_t max_tokens)
    : max_messages_(std::max<std::uint64_t>(max_tokens / 200, 20)),
      keep_recent_(max_messages_ / 2) {}

core::ConversationContext ContextCompressor::build_context(
    const std::vector<core::Message>& history, std::string_view system_prompt,
    const std::vector<core::ToolDefinition>& tools, std::uint64_t max_tokens) {
  return core::ConversationContext{history, std::string(system_prompt), tools, max_tokens};
}

std::uint64_t ContextCompressor::estimate_messages_tokens(
    const std::vector<core::Message>& messages) {
  std::uint64_t total = 0;
  // Each message costs four tokens of overhead on top of its content.
  for (const auto& message : messages) total += estimate_tokens(message.content) + 4;
  return total;
}

std::uint64_t history_token_estimate(const std::vector<core::Message>& history) {
  std::uint64_t total = 0;
  for (const auto& message : history) total += estimate_tokens(message.content);
  return total;
}

std::size_t ContextCompressor::cutoff(std::size_t length) const {
  // Index where the untouched recent tail begins; 0 when the whole history fits in the tail, so
  // nothing is pruned or summarised.
  return length <= keep_recent_ ? 0 : length - keep_recent_;
}

std::vector<core::Message> ContextCompressor::prune_tool_results(
    std::vector<core::Message> history) const {
  const std::size_t end = cutoff(history.size());
  // Index 0 is left as it is; only tool messages before the tail and over 200 bytes are shortened.
  for (std::size_t i = 1; i < end; ++i) {
    auto& message = history[i];
    if (message.role != core::Role::Tool || message.content.size() <= kPrunedToolResultBytes)
      continue;
    auto pruned = core::Message::make(
        core::Role::Tool,
        fmt::format("[Tool result: {} chars — truncated]\n...{}", message.content.size(),
                    support::cut_at_boundary(message.content, kPrunedToolResultBytes)));
    // The call id is carried over so the shortened result still answers its assistant call.
    if (message.tool_call_id)
      pruned = core::Message::with_tool_result(std::move(pruned), *message.tool_call_id);
    message = std::move(pruned);
  }
  return history;
}

std::vector<core::Message> ContextCompressor::summarize_middle(
    std::vector<core::Message> history) const {
  const std::size_t n = history.size();
  if (n <= keep_recent_) return history;
  // Messages 1 to c-1 form the middle that the summary replaces; tool messages there are dropped
  // without a trace.
  const std::size_t c = n - keep_recent_;

  std::size_t non_tool = 0;
  std::vector<std::string> user_snippets;
  std::size_t user_count = 0;
  for (std::size_t i = 1; i < c; ++i) {
    const auto& message = history[i];
    if (message.role != core::Role::Tool) ++non_tool;
    if (message.role == core::Role::User) {
      ++user_count;
      if (user_snippets.size() < 3)
        user_snippets.push_back(truncate_str(message.content, kSnippetBytes));
    }
  }

  std::vector<core::Message> result;
  result.reserve(keep_recent_ + 2);
  result.push_back(std::move(history[0]));
  // No summary message is added when the middle holds only tool messages.
  if (non_tool > 0) {
    std::string summary;
    if (user_count == 0) {
      summary = fmt::format("{} assistant messages", non_tool);
    } else if (user_count <= 3) {
      // Every user message of the middle is among the first three here.
      summary = fmt::format("Previous discussion: {}", fmt::join(user_snippets, " | "));
    } else {
      // With five user messages, say, this gives the first three snippets followed by "(and 2
      // more)".
      summary = fmt::format("{} turns covering: {}, ... (and {} more)", non_tool,
                            fmt::join(user_snippets, ", "), user_count - 3);
    }
    result.push_back(core::Message::make(
        core::Role::System,
        fmt::format("[Summarized conversation history — {}]\n(Context from earlier turns in this "
                    "session)",
                    summary)));
  }
  // The tail keeps its last keep_recent messages as they were; a tool result at its start whose
  // assistant call fell in the middle finds no open call in answered_tool_calls_only.
  for (std::size_t i = std::max<std::size_t>(c, 1); i < n; ++i)
    result.push_back(std::move(history[i]));
  return result;
}

std::vector<core::Message> ContextCompressor::compress(std::vector<core::Message> history,
                                                       std::uint64_t max_tokens) const {
  // With 8000 tokens the threshold is 6000; the check uses the estimate that includes per-message
  // overhead.
  const std::uint64_t threshold = max_tokens * 3 / 4;
  const std::uint64_t estimate = estimate_messages_tokens(history);
  if (estimate <= threshold && history.size() <= max_messages_) return history;
  support::log::debug(kTarget, "Compressing {} messages (estimated {} tokens, threshold {} tokens)",
                      history.size(), estimate, threshold);
  history = prune_tool_results(std::move(history));
  // Re-estimated after pruning, so the summary step runs only when pruning was not enough.
  if (estimate_messages_tokens(history) > threshold || history.size() > max_messages_)
    history = summarize_middle(std::move(history));
  support::log::debug(kTarget, "Compressed to {} messages", history.size());
  return history;
}

std::vector<core::Message> answered_tool_calls_only(const std::vector<core::Message>& messages) {
  // A call counts as answered only by the tool messages directly after its
  // assistant message: that is where the services look, and ids may repeat
  // across turns (some services send none at all).
  std::vector<core::Message> result;
  result.reserve(messages.size());
  std::unordered_set<std::string> open_calls;  // kept calls of the current tool run
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    if (message.role == core::Role::Tool) {
      if (message.tool_call_id && open_calls.contains(*message.tool_call_id))
        result.push_back(message);
      continue;
    }
    // Any non-tool message ends the run of tool messages, so a result counts only while it follows
    // its call directly.
    open_calls.clear();
    if (message.role != core::Role::Assistant) {
      result.push_back(message);
      continue;
    }
    if (!message.tool_calls || message.tool_calls->empty()) {
      // An empty reply says nothing, and a service may refuse empty content.
      if (!message.content.empty()) result.push_back(message);
      continue;
    }
    std::unordered_set<std::string> answered;
    // Collects the ids of the tool messages right after this one; a call without such an answer is
    // removed, so calls a and b with only a answered keep a.
    for (std::size_t j = i + 1; j < messages.size() && messages[j].role == core::Role::Tool; ++j)
      if (messages[j].tool_call_id) answered.insert(*messages[j].tool_call_id);
    core::Message kept = message;
    std::erase_if(*kept.tool_calls,
                  [&](const core::ToolCall& call) { return !answered.contains(call.id); });
    for (const auto& call : *kept.tool_calls) open_calls.insert(call.id);
    // An assistant message left with no calls and no text is dropped, and its run opens no calls.
    if (kept.content.empty() && kept.tool_calls->empty()) continue;
    result.push_back(std::move(kept));
  }
  return result;
}

}  // namespace talvoren::agent
