/*
 * Runs the streamed replies of the OpenAI-style and Anthropic providers. start_reader makes a
 * bounded channel, moves the body and a per-provider handler into a detached thread, and returns
 * the channel's receiving end at once. On that thread, read_events pulls pieces of the body, turns
 * them into events through an SseBuffer, and gives each event to the handler. The handler forwards
 * items and decides whether reading goes on. An idle time-out, an HTTP failure or an overlong line
 * each become one error item and end the read, while a normal end of the body calls on_body_end.
 */
#include "providers/streaming.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "providers/exchange.hpp"
#include "providers/sse.hpp"
#include "support/bounded_json.hpp"
#include "support/log.hpp"
#include "support/peer_text.hpp"

namespace talvoren::providers {

namespace {

constexpr std::string_view kOpenAITarget = "talvoren_providers::openai";
constexpr std::string_view kAnthropicTarget = "talvoren_providers::anthropic";

using ItemSender = support::Sender<StreamItem>;

// Stop ends the read at once, and the remaining events of the same piece are never handled.
enum class Flow { Continue, Stop };
using EventHandler = std::function<Flow(StreamEvent&, ItemSender&)>;

// Rounds up, so the reported wait is never shorter than the real one: 1500 ms gives 2, and 30000
// ms gives 30.
std::uint64_t whole_seconds(std::chrono::milliseconds duration) {
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(duration).count());
}

// Reads the body until an end: the handler stops it, the body ends or fails,
// or one wait passes `idle_limit`. An unfinished last line at the end of the
// body is dropped unread.
void read_events(support::HttpBodyStream& body, ItemSender& out,
                 std::chrono::milliseconds idle_limit, const EventHandler& handle,
                 const std::function<void()>& on_body_end) {
  SseBuffer buffer;
  for (;;) {
    auto item = body.next(idle_limit);
    if (std::holds_alternative<support::HttpBodyStream::TimedOut>(item)) {
      out.send(std::unexpected(core::ProviderError::timeout(whole_seconds(idle_limit))));
      return;
    }
    if (auto* error = std::get_if<support::HttpError>(&item)) {
      out.send(std::unexpected(core::ProviderError::request(*error)));
      return;
    }
    if (std::holds_alternative<support::HttpBodyStream::End>(item)) {
      // The body ended without an end marker having stopped the read. No empty-text item is sent;
      // on_body_end only logs or does nothing.
      on_body_end();
      return;
    }
    for (auto& event : buffer.push(std::get<support::HttpBodyStream::Chunk>(item).bytes))
      if (handle(event, out) == Flow::Stop) return;
    // A line is kept whole until its newline comes; one that never ends must
    // not grow until the time-out.
    if (buffer.pending_bytes() > kMaxEventLineBytes) {
      // This check runs after the piece's events are handled, so complete lines in the same piece
      // are still delivered before the error.
      out.send(std::unexpected(core::ProviderError::request(
          fmt::format("server-sent event line exceeds {} bytes", kMaxEventLineBytes))));
      return;
    }
  }
}

std::string tool_call_debug(const core::ToolCall& call) {
  return fmt::format("ToolCall {{ id: \"{}\", name: \"{}\", arguments: {} }}", call.id, call.name,
                     call.arguments.dump(-1, ' ', false, core::Json::error_handler_t::replace));
}

// A line of the service's stream as a log line or an error text shows it.
std::string quoted(std::string_view line, std::string_view secret) {
  return support::quote_peer_text(line, support::credential_secrets(secret));
}

Flow handle_openai_event(StreamEvent& event, ItemSender& out, std::string_view secret) {
  using namespace stream_event;
  if (auto* data = std::get_if<Data>(&event)) {
    if (support::log::enabled(support::log::Level::Trace, kOpenAITarget))
      support::log::trace(kOpenAITarget, "SSE chunk: {}", quoted(data->payload, secret));
    // A failed send means the consumer's ReplyStream is gone, so reading stops here.
    if (!out.send(std::move(data->payload))) {
      support::log::debug(kOpenAITarget, "Stream receiver dropped");
      return Flow::Stop;
    }
    return Flow::Continue;
  }
  if (std::holds_alternative<Done>(event)) {
    support::log::debug(kOpenAITarget, "SSE stream done");
    // The empty text tells the consumer the reply is complete. try_send does not wait on a full
    // channel; if the item cannot be queued, the consumer sees only the channel closing.
    out.try_send(std::string());
    return Flow::Stop;
  }
  if (auto* error = std::get_if<Error>(&event)) {
    const std::string line = quoted(error->line, secret);
    support::log::warn(kOpenAITarget, "SSE error: {}", line);
    out.send(std::unexpected(core::ProviderError::stream(line)));
    return Flow::Stop;
  }
  // Only a ToolCall event reaches here. It is logged, never forwarded.
  if (support::log::enabled(support::log::Level::Trace, kOpenAITarget))
    support::log::trace(kOpenAITarget, "SSE tool call: {}",
                        quoted(tool_call_debug(std::get<ToolCall>(event).call), secret));
  return Flow::Continue;
}

Flow handle_anthropic_event(StreamEvent& event, ItemSender& out, std::string_view secret) {
  using namespace stream_event;
  if (auto* data = std::get_if<Data>(&event)) {
    // Payloads that are not JSON, or lack a string "delta"."text", are skipped without an item or
    // an error.
    auto payload = support::parse_bounded_json(data->payload).value_or(nullptr);
    const core::Json* delta = member(payload, "delta");
    auto text = delta ? string_member(*delta, "text") : std::nullopt;
    if (!text) return Flow::Continue;
    if (support::log::enabled(support::log::Level::Trace, kAnthropicTarget))
      support::log::trace(kAnthropicTarget, "Anthropic delta: {}", quoted(*text, secret));
    return out.send(std::move(*text)) ? Flow::Continue : Flow::Stop;
  }
  if (std::holds_alternative<Done>(event)) {
    support::log::debug(kAnthropicTarget, "Anthropic stream done");
    // Unlike the OpenAI reader, nothing is sent at the end marker; the channel closing is the only
    // end signal.
    return Flow::Stop;
  }
  if (auto* error = std::get_if<Error>(&event)) {
    const std::string line = quoted(error->line, secret);
    support::log::warn(kAnthropicTarget, "Anthropic SSE error: {}", line);
    out.send(std::unexpected(core::ProviderError::stream(line)));
    return Flow::Stop;
  }
  return Flow::Continue;
}

ReplyStream start_reader(support::HttpBodyStream body, std::chrono::milliseconds idle_limit,
                         EventHandler handle, std::function<void()> on_body_end) {
  // Lets at most kReplyStreamCapacity items wait unread between the reader thread and the
  // consumer.
  auto [sender, receiver] = support::make_channel<StreamItem>(kReplyStreamCapacity);
  std::thread([body = std::move(body), out = std::move(sender), idle_limit,
               handle = std::move(handle), on_body_end = std::move(on_body_end)]() mutable {
    {
      // Moving the body into a block-scoped local destroys it when the block ends, which is before
      // out.reset() runs.
      support::HttpBodyStream owned = std::move(body);
      read_events(owned, out, idle_limit, handle, on_body_end);
    }
    // The transfer is released before the consumer learns that the stream
    // ended, so nothing of it outlives the consumer's last item.
    out.reset();
  }).detach();
  // Returns while the thread may still be reading; the caller only pulls items.
  return ReplyStream(std::move(receiver));
}

}  // namespace

ReplyStream start_openai_reader(support::HttpBodyStream body, std::chrono::milliseconds idle_limit,
                                std::string secret) {
  // The handler owns its copy of the secret, since it outlives this call on the reader thread.
  return start_reader(
      std::move(body), idle_limit,
      [secret = std::move(secret)](StreamEvent& event, ItemSender& out) {
        return handle_openai_event(event, out, secret);
      },
      [] { support::log::debug(kOpenAITarget, "SSE stream exhausted"); });
}

ReplyStream start_anthropic_reader(support::HttpBodyStream body,
                                   std::chrono::milliseconds idle_limit, std::string secret) {
  // The empty end callback means a body that ends without an end marker is not logged.
  return start_reader(
      std::move(body), idle_limit,
      [secret = std::move(secret)](StreamEvent& event, ItemSender& out) {
        return handle_anthropic_event(event, out, secret);
      },
      [] {});
}

}  // namespace talvoren::providers
