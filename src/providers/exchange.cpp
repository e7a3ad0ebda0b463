#include "providers/exchange.hpp"

#include "support/bounded_json.hpp"
#include "support/peer_text.hpp"
#include "support/text.hpp"

namespace talvoren::providers {

namespace {

// An error reply's body and the parser's complaint about a reply are shown
// quoted: bounded and inert, the key (in every form, and each part of it)
// hidden even where a cut would leave part of it. The whole error hides the
// key again later, for the client's own error texts. They are classified by
// the peer's own words in the quote: a number in its size note or escapes is
// ours and must not decide whether the request is tried again.
core::ProviderError status_error(int status, std::string_view body, std::string_view secret) {
  const auto body_quote = support::quote_peer_text_apart(body, support::credential_secrets(secret));
  return core::ProviderError::from_response(static_cast<std::uint16_t>(status), body_quote.quote,
                                            body_quote.words);
}

// The failures as built; the callers hide the key in them.
std::expected<support::HttpBodyStream, core::ProviderError> open_body(
    const support::HttpClient& client, const support::HttpRequest& request,
    std::string_view secret) {
  auto body = client.open_stream(request);
  if (!body) return std::unexpected(core::ProviderError::request(body.error()));
  if (!support::is_success_status(body->status())) {
    auto text = body->read_all();
    return std::unexpected(status_error(body->status(), text ? *text : std::string(), secret));
  }
  return std::move(*body);
}

std::expected<core::Json, core::ProviderError> read_json(const support::HttpClient& client,
                                                         const support::HttpRequest& request,
                                                         std::string_view secret) {
  // Read as a stream so that the status is known apart from the body: an
  // error reply whose body breaks off still maps by its status.
  auto body = open_body(client, request, secret);
  if (!body) return std::unexpected(std::move(body.error()));
  auto text = body->read_all();
  if (!text) return std::unexpected(core::ProviderError::request(text.error()));
  auto reply = support::parse_bounded_json(support::lossy_utf8(*text));
  if (reply) return std::move(*reply);
  // The parser quotes what it last read of the body.
  constexpr std::string_view kDecoding = "error decoding response body: ";
  const auto parser_quote =
      support::quote_peer_text_apart(reply.error(), support::credential_secrets(secret));
  return std::unexpected(core::ProviderError::request(std::string(kDecoding) + parser_quote.quote)
                             .classified_by(std::string(kDecoding) + parser_quote.words));
}

}  // namespace

std::string dump_json(const core::Json& value) {
  return value.dump(-1, ' ', false, core::Json::error_handler_t::replace);
}

std::expected<support::HttpBodyStream, core::ProviderError> open_body_stream(
    const support::HttpClient& client, const support::HttpRequest& request,
    std::string_view secret) {
  auto body = open_body(client, request, secret);
  if (!body) return std::unexpected(std::move(body.error()).hiding(secret));
  return body;
}

std::expected<core::Json, core::ProviderError> send_for_json(const support::HttpClient& client,
                                                             const support::HttpRequest& request,
                                                             std::string_view secret) {
  auto reply = read_json(client, request, secret);
  if (!reply) return std::unexpected(std::move(reply.error()).hiding(secret));
  return reply;
}

const core::Json* member(const core::Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const core::Json& value, std::string_view key) {
  const core::Json* found = member(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string string_member_or(const core::Json& value, std::string_view key,
                             std::string_view fallback) {
  return string_member(value, key).value_or(std::string(fallback));
}

}  // namespace talvoren::providers
