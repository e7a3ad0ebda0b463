/*
 * Talks to an Ollama server in one of two forms, chosen per call from the base URL and key: the
 * OpenAI-compatible chat completions route or the native `/api/chat` route. Each form has its own
 * body builder and reply decoder; `chat` picks them together with the path, sends through
 * `send_for_json` and hides the key in errors and in the logged URL. `chat_stream` performs a full
 * `chat` and delivers its whole text as the stream's one item.
 */
#include "providers/ollama.hpp"

#include <algorithm>
#include <cctype>

#include "providers/exchange.hpp"
#include "providers/streaming.hpp"
#include "support/log.hpp"
#include "support/secrets.hpp"

namespace talvoren::providers {

namespace {

constexpr std::string_view kTarget = "talvoren_providers::ollama";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Removes every trailing copy, e.g. "host//" with "/" becomes "host".
void strip_trailing(std::string& text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

core::Json encode_messages(const std::vector<core::Message>& messages) {
  core::Json out = core::Json::array();
  for (const auto& message : messages)
    out.push_back(
        {{"role", std::string(core::role_text(message.role))}, {"content", message.content}});
  return out;
}

// The compatible form carries no tools and puts the limit in "max_tokens"; the native form puts it
// in "options.num_predict" and sends tools as function entries.
core::Json compatible_body(const std::string& model, const core::ConversationContext& context) {
  return {{"model", model},
          {"messages", encode_messages(context.messages)},
          {"max_tokens", context.max_tokens},
          {"stream", false}};
}

core::Json native_body(const std::string& model, const core::ConversationContext& context) {
  core::Json body{{"model", model},
                  {"messages", encode_messages(context.messages)},
                  {"stream", false},
                  {"options", {{"num_predict", context.max_tokens}}}};
  if (!context.tools.empty()) {
    core::Json tools = core::Json::array();
    for (const auto& tool : context.tools)
      tools.push_back({{"type", "function"}, {"function", tool.to_json()}});
    body["tools"] = std::move(tools);
  }
  return body;
}

// Only the first choice is read; without a non-empty "choices" array the reply is empty text with
// "stop".
ProviderResponse decode_compatible_reply(const core::Json& reply) {
  ProviderResponse response{.content = "", .finish_reason = "stop", .tool_calls = std::nullopt};
  const core::Json* choices = member(reply, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return response;
  const core::Json& choice = choices->front();
  response.finish_reason = string_member_or(choice, "finish_reason", "stop");
  if (const core::Json* message = member(choice, "message"))
    response.content = string_member_or(*message, "content", "");
  return response;
}

ProviderResponse decode_native_reply(const core::Json& reply) {
  ProviderResponse response{.content = "", .finish_reason = "stop", .tool_calls = std::nullopt};
  response.finish_reason = string_member_or(reply, "done_reason", "stop");
  const core::Json* message = member(reply, "message");
  if (!message) return response;
  response.content = string_member_or(*message, "content", "");
  const core::Json* calls = member(*message, "tool_calls");
  if (!calls || !calls->is_array()) return response;
  // Any "tool_calls" array, even an empty one, yields a present list; an element lacking a
  // "function" object keeps an empty name and null arguments.
  response.tool_calls.emplace();
  for (const auto& element : *calls) {
    core::ToolCall call{
        .id = string_member_or(element, "id", ""), .name = "", .arguments = nullptr};
    if (const core::Json* function = member(element, "function")) {
      call.name = string_member_or(*function, "name", "");
      if (const core::Json* arguments = member(*function, "arguments")) call.arguments = *arguments;
    }
    response.tool_calls->push_back(std::move(call));
  }
  return response;
}

}  // namespace

OllamaProvider::OllamaProvider(std::string base_url, std::string model,
                               std::optional<std::string> api_key,
                               std::chrono::milliseconds timeout)
    : base_url_(std::move(base_url)),
      model_(std::move(model)),
      api_key_(std::move(api_key)),
      client_(support::HttpClientOptions{.timeout = timeout, .connect_timeout = {}}) {
  // Trailing slashes go here so the paths appended later start with exactly one slash.
  strip_trailing(base_url_, "/");
}

std::string OllamaProvider::normalized_base_url() const {
  if (!contains(ascii_lower(base_url_), kHostedOllamaDomain)) return base_url_;
  std::string url;
  std::string_view rest = base_url_;
  for (std::size_t at = rest.find("http://"); at != std::string_view::npos;
       at = rest.find("http://")) {
    url.append(rest.substr(0, at)).append("https://");
    rest.remove_prefix(at + std::string_view("http://").size());
  }
  url.append(rest);
  strip_trailing(url, "/");
  strip_trailing(url, "/v1");
  return url;
}

bool OllamaProvider::is_openai_compatible() const {
  std::string url = ascii_lower(base_url_);
  for (std::string_view local :
       {std::string_view(kHostedOllamaDomain), std::string_view("localhost"),
        std::string_view("127.0.0.1"), std::string_view("0.0.0.0")})
    if (contains(url, local)) return false;
  return contains(url, "/v1") || contains(url, "/openai/") || api_key_.has_value();
}

std::expected<ProviderResponse, core::ProviderError> OllamaProvider::chat(
    core::ConversationContext context) const {
  bool compatible = is_openai_compatible();
  // Without a key the secret is empty; the same view serves the log line and the error hiding.
  std::string_view secret = api_key_ ? std::string_view(*api_key_) : std::string_view();
  support::log::debug(kTarget, "Ollama chat request (model: {}, url: {}, openai_compat: {})",
                      model_, support::redact_secret(base_url_, secret), compatible);
  support::HttpRequest request;
  request.method = "POST";
  // The path follows the form chosen above and is appended to the possibly rewritten base.
  request.url = normalized_base_url() + (compatible ? "/chat/completions" : "/api/chat");
  request.max_body_bytes = kMaxReplyBodyBytes;
  if (api_key_) request.bearer_auth(*api_key_);
  request.json_body(
      dump_json(compatible ? compatible_body(model_, context) : native_body(model_, context)));
  auto reply = send_for_json(client_, request, secret);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return compatible ? decode_compatible_reply(*reply) : decode_native_reply(*reply);
}

std::expected<ReplyStream, core::ProviderError> OllamaProvider::chat_stream(
    core::ConversationContext context) const {
  // Nothing is read incrementally: the complete reply is fetched first and only its text goes on
  // the stream, so tool calls and the finish reason are dropped.
  auto response = chat(std::move(context));
  if (!response) return std::unexpected(std::move(response.error()));
  auto [sender, receiver] = support::make_channel<StreamItem>(kReplyStreamCapacity);
  sender.try_send(std::move(response->content));
  return ReplyStream(std::move(receiver));
}

}  // namespace talvoren::providers
