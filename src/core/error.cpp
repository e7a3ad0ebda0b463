/*
 * Builds and formats the agent, provider and platform errors, each pairing a kind with text that
 * display() prefixes with a fixed label per kind. ProviderError also carries an HTTP status, a
 * number read as seconds, an optional classified message and a secret; display() redacts the
 * secret from the message while display_unredacted() prefers the classified message and applies no
 * redaction.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include "support/os_error.hpp"
#include "support/secrets.hpp"

namespace talvoren::core {

// The detail is the operating system's text for the code, and cause() returns it for Io errors
// only.
AgentError AgentError::io(std::error_code code) { return {Kind::Io, support::os_error_text(code)}; }

std::string AgentError::display() const {
  switch (kind_) {
    case Kind::Provider:
      return "LLM provider error: " + detail_;
    case Kind::ToolNotFound:
      return "Tool not found: " + detail_;
    case Kind::ToolExecution:
      return "Tool execution error: " + detail_;
    case Kind::MaxIterations:
      return "Max iterations reached (" + detail_ + ")";
    case Kind::ContextOverflow:
      return "Context overflow: " + detail_;
    case Kind::ContextCompression:
      return "Context compression error: " + detail_;
    case Kind::Terminated:
      return "Agent loop terminated: " + detail_;
    case Kind::Io:
      return "IO error: " + detail_;
    case Kind::Internal:
      return "Internal error: " + detail_;
  }
  // Reached only for a kind value outside the listed enumerators.
  return detail_;
}

// Only Io errors report a cause.
std::optional<std::string> AgentError::cause() const {
  if (kind_ == Kind::Io) return detail_;
  return std::nullopt;
}

ProviderError ProviderError::api(std::uint16_t status, std::string message) {
  return {Kind::Api, std::move(message), status};
}
ProviderError ProviderError::auth(std::string text) { return {Kind::Auth, std::move(text)}; }
ProviderError ProviderError::rate_limited(std::uint64_t retry_after, std::string message) {
  return {Kind::RateLimited, std::move(message), 0, retry_after};
}
ProviderError ProviderError::timeout(std::uint64_t seconds) {
  return {Kind::Timeout, {}, 0, seconds};
}
ProviderError ProviderError::stream(std::string text) { return {Kind::Stream, std::move(text)}; }
ProviderError ProviderError::server_error(std::uint16_t status, std::string message) {
  return {Kind::ServerError, std::move(message), status};
}
ProviderError ProviderError::request(const support::HttpError& error) {
  return {Kind::Request, error.text()};
}
ProviderError ProviderError::request(std::string client_error_text) {
  return {Kind::Request, std::move(client_error_text)};
}

// 401 and 403 become Auth with the status and body in the text; 429 becomes RateLimited with a
// fixed 30-second retry; any other status up to 499 is an Api error; higher statuses are server
// errors. For example, 404 gives Api and 503 gives ServerError.
ProviderError ProviderError::from_response(std::uint16_t status, std::string_view body) {
  if (status == 401 || status == 403) return auth(fmt::format("HTTP {}: {}", status, body));
  if (status == 429) return rate_limited(30, std::string(body));
  if (status <= 499) return api(status, std::string(body));
  return server_error(status, std::string(body));
}

// The kind and message come from `quote`; the classified message is the message built from
// `words`, so for 401 it reads "HTTP 401: " followed by the words.
ProviderError ProviderError::from_response(std::uint16_t status, std::string_view quote,
                                           std::string_view words) {
  return from_response(status, quote).classified_by(from_response(status, words).message_);
}

// Rvalue-qualified so it chains on a freshly built error and moves it out.
ProviderError ProviderError::classified_by(std::string message) && {
  classified_message_ = std::move(message);
  return std::move(*this);
}

ProviderError ProviderError::hiding(std::string_view secret) && {
  secret_ = secret;
  return std::move(*this);
}

// Only the message is passed through redaction, with the stored secret.
std::string ProviderError::display() const {
  return support::redact_secret(display_of(message_), secret_);
}

std::string ProviderError::display_unredacted() const {
  return display_of(classified_message_ ? *classified_message_ : message_);
}

std::string ProviderError::display_of(const std::string& message) const {
  switch (kind_) {
    case Kind::Api:
      return fmt::format("API error (HTTP {}): {}", status_, message);
    case Kind::Auth:
      return "Authentication failed: " + message;
    case Kind::RateLimited:
      return fmt::format("Rate limited (retry after {}s): {}", number_, message);
    case Kind::Timeout:
      // A timeout ignores its message and shows only the seconds.
      return fmt::format("Request timed out after {}s", number_);
    case Kind::Stream:
      return "Stream error: " + message;
    case Kind::ServerError:
      return fmt::format("Server error (HTTP {}): {}", status_, message);
    case Kind::Request:
      return "HTTP request failed: " + message;
  }
  return message;
}

std::string PlatformError::display() const {
  switch (kind_) {
    case Kind::SendFailed:
      return "Failed to send message: " + text_;
    case Kind::ReceiveFailed:
      return "Failed to receive message: " + text_;
    case Kind::AuthFailed:
      return "Authentication failed: " + text_;
    case Kind::Network:
      return "Network error: " + text_;
    case Kind::ConnectionFailed:
      return "Connection failed: " + text_;
    case Kind::Unavailable:
      return "Platform unavailable: " + text_;
  }
  return text_;
}

}  // namespace talvoren::core
