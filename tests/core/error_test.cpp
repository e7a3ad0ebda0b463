/*
 * Checks the error types' text: ProviderError::from_response sorts an HTTP status into a kind, and
 * every constructor's display() has its expected text. AgentError::io also keeps the operating
 * system's message as its cause, which other errors lack.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace talvoren::core {
namespace {

TEST(ProviderErrorTest, FromResponseMapsStatusAndBody) {
  struct Case {
    std::uint16_t status;
    std::string body;
    ProviderError::Kind kind;
    std::string display;
  };
  // 401 and 403 are auth failures and 429 is rate limited. The 500s listed are server errors.
  // Every other status shown, including 302, 402 and 499, falls to the generic Api kind with the
  // status in its text.
  const Case cases[] = {
      {401, "invalid", ProviderError::Kind::Auth, "Authentication failed: HTTP 401: invalid"},
      {403, "nope", ProviderError::Kind::Auth, "Authentication failed: HTTP 403: nope"},
      {429, "", ProviderError::Kind::RateLimited, "Rate limited (retry after 30s): "},
      {302, "moved", ProviderError::Kind::Api, "API error (HTTP 302): moved"},
      {402, "pay", ProviderError::Kind::Api, "API error (HTTP 402): pay"},
      {404, "gone", ProviderError::Kind::Api, "API error (HTTP 404): gone"},
      {499, "x", ProviderError::Kind::Api, "API error (HTTP 499): x"},
      {500, "boom", ProviderError::Kind::ServerError, "Server error (HTTP 500): boom"},
      {503, "busy", ProviderError::Kind::ServerError, "Server error (HTTP 503): busy"},
  };
  for (const auto& c : cases) {
    const auto error = ProviderError::from_response(c.status, c.body);
    EXPECT_EQ(error.kind(), c.kind) << c.status;
    EXPECT_EQ(error.display(), c.display) << c.status;
  }
  // With an empty body, a 429 carries a retry_after of 30 seconds, as its display text shows.
  EXPECT_EQ(ProviderError::from_response(429, "").retry_after(), 30u);
}

TEST(ErrorDisplayTest, EveryVariantText) {
  EXPECT_EQ(ProviderError::timeout(30).display(), "Request timed out after 30s");
  EXPECT_EQ(ProviderError::stream("cut").display(), "Stream error: cut");
  EXPECT_EQ(ProviderError::request("refused").display(), "HTTP request failed: refused");
  EXPECT_EQ(AgentError::provider("p").display(), "LLM provider error: p");
  EXPECT_EQ(AgentError::tool_not_found("t").display(), "Tool not found: t");
  EXPECT_EQ(AgentError::tool_execution("e").display(), "Tool execution error: e");
  EXPECT_EQ(AgentError::max_iterations(25).display(), "Max iterations reached (25)");
  EXPECT_EQ(AgentError::context_overflow("o").display(), "Context overflow: o");
  EXPECT_EQ(AgentError::context_compression("c").display(), "Context compression error: c");
  EXPECT_EQ(AgentError::terminated("t").display(), "Agent loop terminated: t");
  EXPECT_EQ(AgentError::internal("i").display(), "Internal error: i");
  using K = PlatformError::Kind;
  EXPECT_EQ(PlatformError(K::SendFailed, "a").display(), "Failed to send message: a");
  EXPECT_EQ(PlatformError(K::ReceiveFailed, "a").display(), "Failed to receive message: a");
  EXPECT_EQ(PlatformError(K::AuthFailed, "a").display(), "Authentication failed: a");
  EXPECT_EQ(PlatformError(K::Network, "a").display(), "Network error: a");
  EXPECT_EQ(PlatformError(K::ConnectionFailed, "a").display(), "Connection failed: a");
  EXPECT_EQ(PlatformError(K::Unavailable, "a").display(), "Platform unavailable: a");
}

TEST(ErrorDisplayTest, IoErrorShowsItsCause) {
  // The display prefixes "IO error: " to the system message, which is also returned by cause(). An
  // internal error has no cause.
  const auto error = AgentError::io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(error.display(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(error.cause(), "No such file or directory (os error 2)");
  EXPECT_FALSE(AgentError::internal("x").cause());
}

}  // namespace
}  // namespace talvoren::core
