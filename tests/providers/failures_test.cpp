// The failure mapping that all three providers share, and the rule that an
// API key never shows in a log line or an error text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "providers/anthropic.hpp"
#include "providers/exchange.hpp"
#include "providers/fake_service.hpp"
#include "providers/ollama.hpp"
#include "providers/openai.hpp"
#include "support/log.hpp"
#include "support/peer_text.hpp"

namespace talvoren::providers {
namespace {

using core::ProviderError;
using testing::FakeService;
using testing::sample_context;

using Factory =
    std::function<std::unique_ptr<Provider>(const std::string& url, const std::string& key)>;

// Lets each test build all three providers from one (url, key) pair. OllamaProvider takes the URL
// first and the key last, unlike the other two, and each factory hides that order. The static
// vector is built once and returned by reference.
const std::vector<std::pair<std::string, Factory>>& all_providers() {
  static const std::vector<std::pair<std::string, Factory>> providers = {
      {"openai",
       [](const std::string& url, const std::string& key) {
         return std::make_unique<OpenAIProvider>(key, "m", url);
       }},
      {"anthropic",
       [](const std::string& url, const std::string& key) {
         return std::make_unique<AnthropicProvider>(key, "m", url);
       }},
      {"ollama",
       [](const std::string& url, const std::string& key) {
         return std::make_unique<OllamaProvider>(url, "m", key);
       }},
  };
  return providers;
}

// Every case is sent as text/plain to all three providers, and each must map it to the same kind
// and display text. The status picks the kind: 401 and 403 are Auth, 429 RateLimited, 500
// ServerError, and another 4xx is Api. The invalid byte 0xFF in the 404 body shows as the UTF-8
// replacement character. A 200 whose body is not JSON is a Request error, not an Api one.
TEST(ProviderFailures, MapStatusesAndNonJsonRepliesTheSameWay) {
  struct Case {
    int status;
    std::string body;
    ProviderError::Kind kind;
    std::string display;
  };
  const std::vector<Case> cases = {
      {401, "bad key", ProviderError::Kind::Auth, "Authentication failed: HTTP 401: bad key"},
      {403, "denied", ProviderError::Kind::Auth, "Authentication failed: HTTP 403: denied"},
      {429, "slow down", ProviderError::Kind::RateLimited,
       "Rate limited (retry after 30s): slow down"},
      {500, "boom", ProviderError::Kind::ServerError, "Server error (HTTP 500): boom"},
      {404, "bad\xff", ProviderError::Kind::Api, "API error (HTTP 404): bad\xEF\xBF\xBD"},
      {200, "not json", ProviderError::Kind::Request,
       "HTTP request failed: error decoding response body"},
  };
  FakeService service;
  for (const auto& [name, make] : all_providers()) {
    auto provider = make(service.url(), "k");
    for (const auto& c : cases) {
      service.reply(c.status, c.body, "text/plain");
      auto reply = provider->chat(sample_context(false));
      ASSERT_FALSE(reply) << name << " " << c.status;
      EXPECT_EQ(reply.error().kind(), c.kind) << name << " " << c.status;
      // Only the expected prefix is compared, so text after it is not checked.
      EXPECT_EQ(reply.error().display().substr(0, c.display.size()), c.display) << name;
    }
  }
}

TEST(ProviderFailures, AnUnreadableBodyIsEmptyOnlyForABadStatus) {
  FakeService service;
  for (const auto& [name, make] : all_providers()) {
    auto provider = make(service.url(), "k");
    // A body cut short under a bad status is quoted as empty text after the status.
    service.reply_cut_short(500, "{\"error\":");
    auto failed = provider->chat(sample_context(false));
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error().display(), "Server error (HTTP 500): ") << name;

    // The same cut under a 200 is a Request error instead.
    service.reply_cut_short(200, "{\"choices\":");
    auto cut = provider->chat(sample_context(false));
    ASSERT_FALSE(cut) << name;
    EXPECT_EQ(cut.error().kind(), ProviderError::Kind::Request) << name;
  }
}

TEST(ProviderFailures, AReplyBodyPastTheBoundIsAnErrorNotKept) {
  // Valid JSON, so that only its size can make it fail.
  const std::string huge = "{\"pad\":\"" + std::string(kMaxReplyBodyBytes, 'x') + "\"}";
  const std::string too_large =
      fmt::format("HTTP request failed: response body exceeds {} bytes", kMaxReplyBodyBytes);
  FakeService service;
  for (const auto& [name, make] : all_providers()) {
    auto provider = make(service.url(), "k");
    service.reply(200, huge);
    auto reply = provider->chat(sample_context(false));
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error().kind(), ProviderError::Kind::Request) << name;
    EXPECT_EQ(reply.error().display(), too_large) << name;
    // An error reply's text is dropped rather than kept whole.
    service.reply(500, huge, "text/plain");
    // Under a 500, the oversize body gives the status with empty text rather than the size error,
    // and it is checked through chat_stream.
    auto failed = provider->chat_stream(sample_context(false));
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error().display(), "Server error (HTTP 500): ") << name;
  }
}

// The one 429 reply set before the loop serves all three providers, and chat_stream must fail at
// once instead of handing out a stream.
TEST(ProviderFailures, StreamedRequestsFailBeforeTheStreamOnABadStatus) {
  FakeService service;
  service.reply(429, "later", "text/plain");
  for (const auto& [name, make] : all_providers()) {
    auto stream = make(service.url(), "k")->chat_stream(sample_context(false));
    ASSERT_FALSE(stream) << name;
    EXPECT_EQ(stream.error().display(), "Rate limited (retry after 30s): later") << name;
  }
}

TEST(ProviderFailures, NeverShowTheApiKey) {
  // The key is given both as the provider's key and inside the URL's userinfo, so neither a
  // connection error nor a log line may quote it.
  const std::string key = "sk-very-secret-0042";
  // Nothing listens on port 1 of loopback; the key is also part of a base URL.
  const std::vector<std::string> urls = {"http://127.0.0.1:1",
                                         "http://user:" + key + "@127.0.0.1:1"};
  support::log::CaptureSink logs;
  for (const auto& [name, make] : all_providers()) {
    for (const auto& url : urls) {
      auto provider = make(url, key);
      auto reply = provider->chat(sample_context(true));
      ASSERT_FALSE(reply) << name;
      EXPECT_EQ(reply.error().kind(), ProviderError::Kind::Request) << name;
      EXPECT_EQ(reply.error().display().find(key), std::string::npos) << reply.error().display();
      auto stream = provider->chat_stream(sample_context(true));
      ASSERT_FALSE(stream) << name;
      EXPECT_EQ(stream.error().display().find(key), std::string::npos) << stream.error().display();
    }
  }
  // A 2xx body that is not JSON: the parser's complaint quotes the body.
  FakeService service;
  // A JSON string holding the key and then the invalid escape \q, so parsing fails only after the
  // key has been read.
  service.reply(200, "\"" + key + "\\q\"", "text/plain");
  for (const auto& [name, make] : all_providers()) {
    auto reply = make(service.url(), key)->chat(sample_context(false));
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error().kind(), ProviderError::Kind::Request) << name;
    EXPECT_EQ(reply.error().display().find(key), std::string::npos) << reply.error().display();
  }
  // Asserting that records exist keeps the scan below from passing on an empty log.
  ASSERT_FALSE(logs.records().empty());
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find(key), std::string::npos) << record.message;
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find(key), std::string::npos);
  }
}

TEST(ProviderFailures, HideALongKeyInErrorBodiesAndLeaveAShortOneAlone) {
  struct Case {
    std::string key;
    int status;
    std::string body;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"sk-very-secret-0042", 401, "bad key sk-very-secret-0042",
       "Authentication failed: HTTP 401: bad key [redacted]"},
      {"sk-very-secret-0042", 500, "sk-very-secret-0042sk-very-secret-0042",
       "Server error (HTTP 500): [redacted][redacted]"},
      // Echoed escaped, as a JSON body or a URL carries it.
      {"sk-very-secret-0042", 400,
       R"({"error":"bad key \u0073\u006B\u002d\u0076\u0065\u0072\u0079\u002d\u0073\u0065)"
       R"(\u0063\u0072\u0065\u0074\u002d\u0030\u0030\u0034\u0032"})",
       R"(API error (HTTP 400): {"error":"bad key [redacted]"})"},
      {"sk-very-secret-0042", 401, "bad key sk%2Dvery%2dsecret-%30%30%34%32",
       "Authentication failed: HTTP 401: bad key [redacted]"},
      // Too short to be a secret: hiding it would mangle ordinary text.
      {"k", 500, "chunked", "Server error (HTTP 500): chunked"},
      {"ollama", 404, "model 'ollama' not found", "API error (HTTP 404): model 'ollama' not found"},
  };
  FakeService service;
  // Captures trace-level records, so the scan below also covers traced request and reply text.
  support::log::CaptureSink traced("trace");
  for (const auto& [name, make] : all_providers()) {
    for (const auto& c : cases) {
      service.reply(c.status, c.body, "text/plain");
      // The path "/ollama" puts the short key "ollama" into the URL, so a short key must not alter
      // the URL either.
      auto provider = make(service.url("/ollama"), c.key);
      auto reply = provider->chat(sample_context(false));
      ASSERT_FALSE(reply) << name;
      EXPECT_EQ(reply.error().display(), c.display) << name;
      auto stream = provider->chat_stream(sample_context(false));
      ASSERT_FALSE(stream) << name;
      EXPECT_EQ(stream.error().display(), c.display) << name;
    }
  }
  for (const auto& record : traced.records()) {
    std::string text = record.message;
    for (const auto& field : record.fields) text += " " + field.value;
    for (std::string_view piece : {"very-secret", "u0076", "%2Dvery", "%30%30"})
      EXPECT_EQ(text.find(piece), std::string::npos) << text;
  }
  // A short key leaves the URL in the request line whole.
  support::log::CaptureSink logs("debug");
  service.reply(200, "{}");
  ASSERT_TRUE(OllamaProvider(service.url("/ollama"), "m", "ollama").chat(sample_context(false)));
  EXPECT_TRUE(logs.contains(fmt::format(
      "Ollama chat request (model: m, url: {}, openai_compat: false)", service.url("/ollama"))));
}

TEST(ProviderFailures, QuoteAPeersTextBoundedInertAndWithoutTheKey) {
  const std::string key = "sk-very-secret-0042";
  // HTML, an ESC byte and a newline followed by a forged log line, to check that quoted text stays
  // on one line.
  const std::string head = "<h1>502</h1>\x1b[31m\n2026-01-01T00:00:00Z ERROR talvoren: forged\n";
  std::string body = head;
  // The x padding ends 8 bytes short of kMaxQuotedBytes, so the 19-byte key straddles the bound.
  body.resize(support::kMaxQuotedBytes - 8, 'x');
  body += key;  // across the bound: left out whole, no part of it kept
  body.resize(1'000'000, 'y');
  const std::string shown =
      "Server error (HTTP 502): <h1>502</h1>\\u001b[31m\\n2026-01-01T00:00:00Z ERROR talvoren: "
      "forged\\n" +
      std::string(support::kMaxQuotedBytes - 8 - head.size(), 'x') + "… (1000000 bytes)";
  FakeService service;
  service.reply(502, body, "text/html");
  for (const auto& [name, make] : all_providers()) {
    auto provider = make(service.url(), key);
    auto reply = provider->chat(sample_context(false));
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error().display(), shown) << name;
    auto stream = provider->chat_stream(sample_context(false));
    ASSERT_FALSE(stream) << name;
    EXPECT_EQ(stream.error().display(), shown) << name;
  }

  // The lines of a streamed reply: traced quoted, and one that reports an error.
  service.stream({"data: \x1b[31m\n\ndata: {\"delta\":{\"text\":\"a\\u001bb\"}}\n\n",
                  "{\"error\":\"\x1b[31mbad key " + key + "\"}\n"});
  // The error line as quoted: ESC escaped and the key redacted.
  const std::string line = "{\"error\":\"\\u001b[31mbad key [redacted]\"}";
  struct Streaming {
    std::string error_line;
    std::string traced;
    std::function<std::unique_ptr<Provider>()> make;
  };
  const Streaming streaming[] = {
      {"SSE error: ", "SSE chunk: \\u001b[31m",
       [&] { return std::make_unique<OpenAIProvider>(key, "m", service.url()); }},
      {"Anthropic SSE error: ", "Anthropic delta: a\\u001bb",
       [&] { return std::make_unique<AnthropicProvider>(key, "m", service.url()); }},
  };
  // For the OpenAI and Anthropic streams, which open successfully, the error line must surface as
  // exactly one stream error, a Warn record with the provider's prefix, and a Trace record with
  // the control byte escaped.
  for (const auto& [error_line, traced, make] : streaming) {
    support::log::CaptureSink logs;
    auto stream = make()->chat_stream(sample_context(false));
    ASSERT_TRUE(stream) << error_line;
    std::vector<std::string> errors;
    // Drains the stream until next() gives nothing, keeping only items that hold an error.
    while (auto item = stream->next())
      if (!*item) errors.push_back(item->error().display());
    EXPECT_EQ(errors, std::vector<std::string>{"Stream error: " + line}) << error_line;
    EXPECT_TRUE(logs.contains(support::log::Level::Warn, error_line + line)) << error_line;
    EXPECT_TRUE(logs.contains(support::log::Level::Trace, traced)) << traced;
  }
}

}  // namespace
}  // namespace talvoren::providers
