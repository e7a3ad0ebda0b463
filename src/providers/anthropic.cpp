/*
 * Turns a conversation into an Anthropic messages request and its JSON reply back into a
 * `ProviderResponse`. `build_request` encodes the non-system messages, lifts the first system
 * message into "system" and adds tools; `request` wraps that body with the key, version header,
 * time-out and body limit. `chat` sends it through `send_for_json` and decodes the reply;
 * `chat_stream` sets "stream" and hands the opened body to `start_anthropic_reader` with the idle
 * time-out.
 */
#include "providers/anthropic.hpp"

#include "providers/exchange.hpp"
#include "support/log.hpp"

namespace talvoren::providers {

namespace {

constexpr std::string_view kTarget = "talvoren_providers::anthropic";

core::Json encode_message(const core::Message& message) {
  // The service takes a tool result as a user message holding one "tool_result" block; a missing
  // call id is sent as null.
  if (message.role == core::Role::Tool) {
    core::Json id = message.tool_call_id ? core::Json(*message.tool_call_id) : core::Json(nullptr);
    core::Json result{
        {"type", "tool_result"}, {"tool_use_id", std::move(id)}, {"content", message.content}};
    core::Json content = core::Json::array();
    content.push_back(std::move(result));
    return {{"role", "user"}, {"content", std::move(content)}};
  }
  core::Json out{{"role", std::string(core::role_text(message.role))},
                 {"content", message.content}};
  // With tool calls, the plain string content is replaced by blocks: a text block first when there
  // is text, then one "tool_use" block per call; an empty call list keeps the string.
  if (message.tool_calls && !message.tool_calls->empty()) {
    core::Json blocks = core::Json::array();
    if (!message.content.empty()) blocks.push_back({{"type", "text"}, {"text", message.content}});
    for (const auto& call : *message.tool_calls)
      blocks.push_back(
          {{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.arguments}});
    out["content"] = std::move(blocks);
  }
  return out;
}

ProviderResponse decode_reply(const core::Json& reply) {
  // Starts from empty text and "end_turn"; a missing or non-string "stop_reason" keeps "end_turn",
  // and without a "content" array only that is returned.
  ProviderResponse response{.content = "", .finish_reason = "end_turn", .tool_calls = std::nullopt};
  response.finish_reason = string_member_or(reply, "stop_reason", "end_turn");
  const core::Json* blocks = member(reply, "content");
  if (!blocks || !blocks->is_array()) return response;
  // Text blocks are joined in order, e.g. "Hi" then " there" gives "Hi there"; `tool_calls` exists
  // only once a "tool_use" block appears, and other block types are ignored.
  for (const auto& block : *blocks) {
    auto type = string_member(block, "type");
    if (type == "text") {
      response.content += string_member_or(block, "text", "");
    } else if (type == "tool_use") {
      const core::Json* input = member(block, "input");
      if (!response.tool_calls) response.tool_calls.emplace();
      response.tool_calls->push_back({.id = string_member_or(block, "id", ""),
                                      .name = string_member_or(block, "name", ""),
                                      .arguments = input ? *input : core::Json(nullptr)});
    }
  }
  return response;
}

}  // namespace

AnthropicProvider::AnthropicProvider(std::string api_key, std::string model, std::string endpoint,
                                     ProviderTimeouts timeouts)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      endpoint_(std::move(endpoint)),
      timeouts_(timeouts),
      client_(support::HttpClientOptions{.timeout = timeouts.client, .connect_timeout = {}}) {}

core::Json AnthropicProvider::build_messages(const std::vector<core::Message>& messages) {
  core::Json out = core::Json::array();
  for (const auto& message : messages)
    if (message.role != core::Role::System) out.push_back(encode_message(message));
  return out;
}

core::Json AnthropicProvider::build_request(const core::ConversationContext& context) const {
  core::Json body{{"model", model_},
                  {"messages", build_messages(context.messages)},
                  {"max_tokens", context.max_tokens}};
  // Only the first system message becomes "system"; later ones are dropped, since `build_messages`
  // leaves all of them out.
  for (const auto& message : context.messages) {
    if (message.role != core::Role::System) continue;
    body["system"] = message.content;
    break;
  }
  if (!context.tools.empty()) {
    core::Json tools = core::Json::array();
    for (const auto& tool : context.tools)
      tools.push_back({{"name", tool.name},
                       {"description", tool.description},
                       {"input_schema", tool.parameters}});
    body["tools"] = std::move(tools);
  }
  return body;
}

support::HttpRequest AnthropicProvider::request(const core::Json& body) const {
  support::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.timeout = timeouts_.request;
  request.max_body_bytes = kMaxReplyBodyBytes;
  request.header("x-api-key", api_key_);
  request.header("anthropic-version", kAnthropicVersion);
  request.json_body(dump_json(body));
  return request;
}

std::expected<ProviderResponse, core::ProviderError> AnthropicProvider::chat(
    core::ConversationContext context) const {
  support::log::debug(kTarget, "Anthropic chat request (model: {})", model_);
  // The key is passed as the secret so every error text hides it.
  auto reply = send_for_json(client_, request(build_request(context)), api_key_);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return decode_reply(*reply);
}

std::expected<ReplyStream, core::ProviderError> AnthropicProvider::chat_stream(
    core::ConversationContext context) const {
  support::log::debug(kTarget, "Anthropic streaming chat (model: {})", model_);
  core::Json body = build_request(context);
  // Set only here, so the same body builder serves both calls.
  body["stream"] = true;
  auto stream = open_body_stream(client_, request(body), api_key_);
  if (!stream) return std::unexpected(std::move(stream.error()));
  return start_anthropic_reader(std::move(*stream), timeouts_.stream_idle, api_key_);
}

std::expected<std::vector<std::string>, core::ProviderError> AnthropicProvider::models() const {
  return std::vector<std::string>{"claude-3-5-sonnet-20241022", "claude-3-5-haiku-20241022",
                                  "claude-3-opus-20240229"};
}

}  // namespace talvoren::providers
