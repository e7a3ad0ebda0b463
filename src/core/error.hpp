// The three error kinds of the system: `AgentError`, `ProviderError` and
// `PlatformError`, each a tagged value with a fixed display text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "support/http_error.hpp"

namespace talvoren::core {

class AgentError {
 public:
  enum class Kind {
    Provider,
    ToolNotFound,
    ToolExecution,
    MaxIterations,
    ContextOverflow,
    ContextCompression,
    Terminated,
    Io,
    Internal
  };

  static AgentError provider(std::string text) { return {Kind::Provider, std::move(text)}; }
  static AgentError tool_not_found(std::string text) {
    return {Kind::ToolNotFound, std::move(text)};
  }
  static AgentError tool_execution(std::string text) {
    return {Kind::ToolExecution, std::move(text)};
  }
  static AgentError max_iterations(std::uint64_t count) {
    return {Kind::MaxIterations, std::to_string(count)};
  }
  static AgentError context_overflow(std::string text) {
    return {Kind::ContextOverflow, std::move(text)};
  }
  static AgentError context_compression(std::string text) {
    return {Kind::ContextCompression, std::move(text)};
  }
  static AgentError terminated(std::string text) { return {Kind::Terminated, std::move(text)}; }
  static AgentError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
  static AgentError io(std::error_code code);
  // An I/O failure described by our own message rather than an OS error.
  static AgentError io_message(std::string message) { return {Kind::Io, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The carried value's text (for Io, the I/O error's own text).
  const std::string& detail() const { return detail_; }
  std::string display() const;
  // Io: the I/O error's text, shown as the cause; nothing for the others.
  std::optional<std::string> cause() const;

 private:
  AgentError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

class ProviderError {
 public:
  enum class Kind { Api, Auth, RateLimited, Timeout, Stream, ServerError, Request };

  static ProviderError api(std::uint16_t status, std::string message);
  static ProviderError auth(std::string text);
  static ProviderError rate_limited(std::uint64_t retry_after, std::string message);
  static ProviderError timeout(std::uint64_t seconds);
  static ProviderError stream(std::string text);
  static ProviderError server_error(std::uint16_t status, std::string message);
  static ProviderError request(const support::HttpError& error);
  static ProviderError request(std::string client_error_text);

  // Maps a reply status outside 200..=299 and its body to an error.
  static ProviderError from_response(std::uint16_t status, std::string_view body);
  // The same for a body shown as `quote` and classified by `words`, the
  // peer's own words in it (see `classified_by`).
  static ProviderError from_response(std::uint16_t status, std::string_view quote,
                                     std::string_view words);

  // The same error, classified as if it carried `message`: where the carried
  // message quotes a peer, what the quoting adds (escapes, a size note) is
  // ours, and a number in it must not pass for the peer's status.
  ProviderError classified_by(std::string message) &&;

  // The same error, whose display hides `secret` (the API key) wherever it
  // shows: a service may echo the key in an error body, and a client error
  // may quote a URL that holds it.
  ProviderError hiding(std::string_view secret) &&;

  Kind kind() const { return kind_; }
  std::uint16_t status() const { return status_; }       // Api, ServerError
  std::uint64_t retry_after() const { return number_; }  // RateLimited
  std::uint64_t duration() const { return number_; }     // Timeout
  // The carried text as built, the secret not hidden.
  const std::string& message() const { return message_; }
  // The display text, the secret hidden: what may be shown or logged.
  std::string display() const;
  // The display text as built, with the message it is classified by: for
  // classifying the failure only. Hiding the secret must not change how a
  // failure is treated.
  std::string display_unredacted() const;

 private:
  ProviderError(Kind kind, std::string message, std::uint16_t status = 0, std::uint64_t number = 0)
      : kind_(kind), message_(std::move(message)), status_(status), number_(number) {}
  std::string display_of(const std::string& message) const;
  Kind kind_;
  std::string message_;
  std::optional<std::string> classified_message_;
  std::uint16_t status_ = 0;
  std::uint64_t number_ = 0;
  std::string secret_;
};

class PlatformError {
 public:
  enum class Kind { SendFailed, ReceiveFailed, AuthFailed, Network, ConnectionFailed, Unavailable };

  PlatformError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static PlatformError network(const support::HttpError& error) {
    return {Kind::Network, error.text()};
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return text_; }
  std::string display() const;

 private:
  Kind kind_;
  std::string text_;
};

}  // namespace talvoren::core
