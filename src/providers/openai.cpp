/*
 * Turns a conversation into an OpenAI-style chat-completions request, and the service's JSON reply
 * back into a ProviderResponse. Every HTTP request is built by request(), which trims trailing
 * slashes from the base URL and sets the per-request timeout, the reply size cap and the bearer
 * key. chat sends the body from build_request and decodes the first choice. chat_stream adds
 * "stream" and hands the opened body to the OpenAI reader thread. models collects the "id" of each
 * "data" entry. The API key also goes to every send and to the reader.
 */
#include "providers/openai.hpp"

#include "providers/exchange.hpp"
#include "support/bounded_json.hpp"
#include "support/log.hpp"

namespace talvoren::providers {

namespace {

constexpr std::string_view kTarget = "talvoren_providers::openai";

// The fields "tool_call_id" and "tool_calls" appear only when set, and "tool_calls" only when the
// list is non-empty. Each call's arguments travel as a JSON text string (dump_json), not as a
// nested object.
core::Json encode_message(const core::Message& message) {
  core::Json out{{"role", std::string(core::role_text(message.role))},
                 {"content", message.content}};
  if (message.tool_call_id) out["tool_call_id"] = *message.tool_call_id;
  if (message.tool_calls && !message.tool_calls->empty()) {
    core::Json calls = core::Json::array();
    for (const auto& call : *message.tool_calls)
      calls.push_back(
          {{"id", call.id},
           {"type", "function"},
           {"function", {{"name", call.name}, {"arguments", dump_json(call.arguments)}}}});
    out["tool_calls"] = std::move(calls);
  }
  return out;
}

// Decoding never fails. A missing "id" or "name" becomes an empty string, an element without
// "function" keeps only its id, and absent arguments stay at the default.
core::ToolCall decode_tool_call(const core::Json& element) {
  core::ToolCall call;
  call.id = string_member_or(element, "id", "");
  const core::Json* function = member(element, "function");
  if (!function) return call;
  call.name = string_member_or(*function, "name", "");
  // Arguments that are not JSON, or nest too deep to handle, are no arguments.
  if (auto arguments = string_member(*function, "arguments"))
    call.arguments = support::parse_bounded_json(*arguments).value_or(nullptr);
  return call;
}

// Only the first choice is read. A reply whose "choices" is missing, not an array or empty yields
// empty content, finish_reason "stop" and no tool calls.
ProviderResponse decode_chat_reply(const core::Json& reply) {
  ProviderResponse response{.content = "", .finish_reason = "stop", .tool_calls = std::nullopt};
  const core::Json* choices = member(reply, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return response;
  const core::Json& choice = choices->front();
  response.finish_reason = string_member_or(choice, "finish_reason", "stop");
  const core::Json* message = member(choice, "message");
  if (!message) return response;
  response.content = string_member_or(*message, "content", "");
  const core::Json* calls = member(*message, "tool_calls");
  if (calls && calls->is_array()) {
    // A "tool_calls" array, even an empty one, makes tool_calls present. This lets callers tell an
    // empty list from an absent field.
    response.tool_calls.emplace();
    for (const auto& element : *calls) response.tool_calls->push_back(decode_tool_call(element));
  }
  return response;
}

}  // namespace

// The base URL is stored unchanged; its trailing slashes are dropped only when each request is
// built. The client gets timeouts.client and a default connect timeout.
OpenAIProvider::OpenAIProvider(std::string api_key, std::string model,
                               std::optional<std::string> base_url, ProviderTimeouts timeouts)
    : api_key_(std::move(api_key)),
      model_(std::move(model)),
      base_url_(base_url ? std::move(*base_url) : std::string(kOpenAIDefaultBaseUrl)),
      timeouts_(timeouts),
      client_(support::HttpClientOptions{.timeout = timeouts.client, .connect_timeout = {}}) {}

core::Json OpenAIProvider::build_request(const core::ConversationContext& context) const {
  core::Json messages = core::Json::array();
  for (const auto& message : context.messages) messages.push_back(encode_message(message));
  // "max_tokens" is always sent, taken straight from the context.
  core::Json body{
      {"model", model_}, {"messages", std::move(messages)}, {"max_tokens", context.max_tokens}};
  if (!context.tools.empty()) {
    core::Json tools = core::Json::array();
    for (const auto& tool : context.tools)
      tools.push_back({{"type", "function"}, {"function", tool.to_json()}});
    body["tools"] = std::move(tools);
    // Without tools neither "tools" nor "tool_choice" is sent.
    body["tool_choice"] = "auto";
  }
  return body;
}

support::HttpRequest OpenAIProvider::request(std::string method, std::string_view path) const {
  std::string_view base = base_url_;
  while (base.ends_with('/')) base.remove_suffix(1);
  support::HttpRequest request;
  request.method = std::move(method);
  request.url = std::string(base) + std::string(path);
  request.timeout = timeouts_.request;
  request.max_body_bytes = kMaxReplyBodyBytes;
  request.bearer_auth(api_key_);
  return request;
}

std::expected<ProviderResponse, core::ProviderError> OpenAIProvider::chat(
    core::ConversationContext context) const {
  support::log::debug(kTarget, "OpenAI chat request (model: {}, messages: {})", model_,
                      context.messages.size());
  auto request = this->request("POST", "/chat/completions");
  request.json_body(dump_json(build_request(context)));
  // Any failure of the exchange is passed on unchanged; only a successful JSON reply is decoded.
  auto reply = send_for_json(client_, request, api_key_);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return decode_chat_reply(*reply);
}

std::expected<ReplyStream, core::ProviderError> OpenAIProvider::chat_stream(
    core::ConversationContext context) const {
  support::log::debug(kTarget, "OpenAI streaming chat (model: {}, messages: {})", model_,
                      context.messages.size());
  core::Json body = build_request(context);
  // "stream" is added here, not in build_request, so the body chat sends never carries it.
  body["stream"] = true;
  auto request = this->request("POST", "/chat/completions");
  request.json_body(dump_json(body));
  auto stream = open_body_stream(client_, request, api_key_);
  if (!stream) return std::unexpected(std::move(stream.error()));
  // From here the reader thread owns the body, and items arrive through the returned stream.
  return start_openai_reader(std::move(*stream), timeouts_.stream_idle, api_key_);
}

std::expected<std::vector<std::string>, core::ProviderError> OpenAIProvider::models() const {
  auto reply = send_for_json(client_, request("GET", "/models"), api_key_);
  if (!reply) return std::unexpected(std::move(reply.error()));
  std::vector<std::string> ids;
  const core::Json* data = member(*reply, "data");
  // A reply without an array "data" gives an empty list, not an error. Entries without a string
  // "id" are skipped.
  if (!data || !data->is_array()) return ids;
  for (const auto& element : *data)
    if (auto id = string_member(element, "id")) ids.push_back(std::move(*id));
  return ids;
}

}  // namespace talvoren::providers
