/*
 * Tests OllamaProvider against FakeService. One group checks how the base URL and an optional key
 * choose between the native form and the OpenAI-compatible form, and how the URL is stored and
 * normalised. Another checks the exact path, headers and body sent in each form, and how the reply
 * is read. The rest cover missing or mistyped reply keys, streaming as a single item, a
 * per-provider timeout against a server that never answers, and an empty base URL.
 */
#include "providers/ollama.hpp"

#include <gtest/gtest.h>

#include "providers/fake_service.hpp"
#include "support/log.hpp"

namespace talvoren::providers {
namespace {

using testing::FakeService;
using testing::sample_context;

TEST(OllamaProvider, ChoosesTheFormAndTheUrlFromBaseUrlAndKey) {
  // stored is what base_url() returns, normalized is what normalized_base_url() returns, and
  // compatible is what is_openai_compatible() returns.
  struct Case {
    std::string base_url;
    std::optional<std::string> key;
    std::string stored;
    std::string normalized;
    bool compatible;
  };
  const std::vector<Case> cases = {
      {"http://localhost:11434/", "k", "http://localhost:11434", "http://localhost:11434", false},
      {"http://ollama.com/v1/", std::nullopt, "http://ollama.com/v1", "https://ollama.com", false},
      {"http://api.Ollama.COM/v1/v1//", "k", "http://api.Ollama.COM/v1/v1",
       "https://api.Ollama.COM", false},
      {"HTTP://OLLAMA.com", std::nullopt, "HTTP://OLLAMA.com", "HTTP://OLLAMA.com", false},
      {"http://127.0.0.1:8080/v1", "k", "http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1",
       false},
      {"http://0.0.0.0:11434", "k", "http://0.0.0.0:11434", "http://0.0.0.0:11434", false},
      {"http://gpu-box:8000/v1", std::nullopt, "http://gpu-box:8000/v1", "http://gpu-box:8000/v1",
       true},
      {"http://gpu-box:8000/v1beta/x", std::nullopt, "http://gpu-box:8000/v1beta/x",
       "http://gpu-box:8000/v1beta/x", true},
      {"http://gpu-box/openai/chat", std::nullopt, "http://gpu-box/openai/chat",
       "http://gpu-box/openai/chat", true},
      {"http://gpu-box:11434", std::nullopt, "http://gpu-box:11434", "http://gpu-box:11434", false},
      {"http://gpu-box:11434", "", "http://gpu-box:11434", "http://gpu-box:11434", true},
  };
  for (const auto& c : cases) {
    OllamaProvider provider(c.base_url, "m", c.key);
    // Streaming the base URL into each check names the failing case.
    EXPECT_EQ(provider.base_url(), c.stored) << c.base_url;
    EXPECT_EQ(provider.normalized_base_url(), c.normalized) << c.base_url;
    EXPECT_EQ(provider.is_openai_compatible(), c.compatible) << c.base_url;
  }
}

TEST(OllamaProvider, SendsTheNativeFormToALocalServer) {
  FakeService service;
  support::log::CaptureSink logs;
  // A loopback URL with key "k" gives the native form, as the expected path and body below show.
  OllamaProvider provider(service.url("/"), "llama-test", "k");
  // A native-shaped reply: message.content, tool_calls whose arguments are an object, and
  // done_reason.
  service.reply(
      200,
      R"({"message":{"content":"ok","tool_calls":[{"function":{"name":"read","arguments":{"path":"x"}}}]},"done_reason":"length"})");
  auto reply = provider.chat(sample_context(true));
  ASSERT_TRUE(reply) << reply.error().display();

  auto request = service.last();
  EXPECT_EQ(request.path, "/api/chat");
  EXPECT_EQ(request.header("Authorization"), "Bearer k");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // In the native form, max_tokens becomes options.num_predict. The assistant's tool calls and the
  // tool message's call id are not sent, while the tool definitions are.
  EXPECT_EQ(
      request.body,
      R"({"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"},)"
      R"({"content":"","role":"assistant"},{"content":"file text","role":"tool"}],)"
      R"("model":"llama-test","options":{"num_predict":1024},"stream":false,)"
      R"("tools":[{"function":{"description":"Read a file","name":"read",)"
      R"("parameters":{"properties":{"path":{"type":"string"}},"type":"object"}},"type":"function"}]})");
  EXPECT_TRUE(logs.contains(
      support::log::Level::Debug,
      "Ollama chat request (model: llama-test, url: " + service.url() + ", openai_compat: false)"));
  EXPECT_EQ(reply->content, "ok");
  EXPECT_EQ(reply->finish_reason, "length");
  ASSERT_TRUE(reply->tool_calls);
  // Native tool calls carry no id, so the id is "" and the argument object is kept as it is.
  EXPECT_EQ(*reply->tool_calls,
            (std::vector<core::ToolCall>{{"", "read", core::Json{{"path", "x"}}}}));
}

TEST(OllamaProvider, SendsTheCompatibleFormToAnotherHost) {
  FakeService service("127.0.0.2");
  OllamaProvider provider(service.url(), "llama-test", "");
  service.reply(200, R"({"choices":[{"message":{"content":"hi","tool_calls":[{"id":"x"}]}}]})");
  auto reply = provider.chat(sample_context(true));
  ASSERT_TRUE(reply) << reply.error().display();

  auto request = service.last();
  EXPECT_EQ(request.path, "/chat/completions");
  ASSERT_TRUE(request.has_header("Authorization"));
  // The key is empty, so only the "Bearer" prefix is checked.
  EXPECT_EQ(request.header("Authorization").rfind("Bearer", 0), 0u);
  // The compatible body puts max_tokens at the top level and leaves out the tools, although the
  // context has one.
  EXPECT_EQ(request.body,
            R"({"max_tokens":1024,"messages":[{"content":"be brief","role":"system"},)"
            R"({"content":"hi","role":"user"},{"content":"","role":"assistant"},)"
            R"({"content":"file text","role":"tool"}],"model":"llama-test","stream":false})");
  EXPECT_EQ(reply->content, "hi");
  // With no finish_reason the reply falls back to "stop"; a tool_calls entry that has only an id
  // yields no tool calls.
  EXPECT_EQ(reply->finish_reason, "stop");
  EXPECT_FALSE(reply->tool_calls);
}

TEST(OllamaProvider, FallsBackWhenKeysAreMissing) {
  FakeService service;
  OllamaProvider provider(service.url(), "m");
  // The first body lacks "message"; in the second, content is a number and tool_calls is an
  // object. Both fall back to "", "stop" and no tool calls.
  for (const char* body : {"{}", R"({"message":{"content":3,"tool_calls":{}}})"}) {
    service.reply(200, body);
    auto reply = provider.chat(sample_context(false));
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->content, "");
    EXPECT_EQ(reply->finish_reason, "stop");
    EXPECT_FALSE(reply->tool_calls);
  }
  // The provider was built without a key, so no Authorization header is sent.
  EXPECT_FALSE(service.last().has_header("Authorization"));

  // An empty array gives present but empty tool calls, which differs from absent.
  service.reply(200, R"({"message":{"content":"x","tool_calls":[]}})");
  auto reply = provider.chat(sample_context(false));
  ASSERT_TRUE(reply && reply->tool_calls);
  EXPECT_TRUE(reply->tool_calls->empty());
}

TEST(OllamaProvider, StreamsTheWholeReplyAsOneItem) {
  FakeService service;
  service.reply(200, R"({"message":{"content":"whole reply"}})");
  OllamaProvider provider(service.url(), "m");
  auto stream = provider.chat_stream(sample_context(false));
  ASSERT_TRUE(stream);
  // The whole reply arrives as one text, and the next call ends the stream.
  auto item = stream->next();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(**item, "whole reply");
  EXPECT_FALSE(stream->next());
  EXPECT_EQ(provider.models(), std::vector<std::string>{});
}

TEST(OllamaProvider, GivesUpOnAServerThatNeverAnswers) {
  // The default is 300 s; the provider below gets 200 ms, which the FakeService destructor
  // outlasts.
  EXPECT_EQ(kOllamaTimeout, std::chrono::seconds(300));
  FakeService service;
  service.never_answer();
  OllamaProvider provider(service.url(), "m", std::nullopt, std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  auto reply = provider.chat(sample_context(false));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), core::ProviderError::Kind::Request);
  // Finishing within 3 s shows that the 200 ms limit applied, not the default.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(OllamaProvider, FailsEveryRequestOnAnUnusableBaseUrl) {
  for (const char* base_url : {""}) {
    OllamaProvider provider(base_url, "m");
    auto reply = provider.chat(sample_context(false));
    ASSERT_FALSE(reply) << base_url;
    EXPECT_EQ(reply.error().kind(), core::ProviderError::Kind::Request) << base_url;
  }
}

}  // namespace
}  // namespace talvoren::providers
