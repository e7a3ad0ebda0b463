/*
 * Tests OpenAIProvider against FakeService. It checks the exact chat body with and without tools,
 * the URL after trailing slashes are trimmed, the headers and the debug log. It also covers how
 * tool calls with missing ids or odd arguments are read, fallbacks for missing or mistyped keys
 * and invalid UTF-8, and model listing.
 */
#include "providers/openai.hpp"

#include <gtest/gtest.h>

#include "providers/fake_service.hpp"
#include "support/log.hpp"

namespace talvoren::providers {
namespace {

using testing::FakeService;
using testing::sample_context;

// Keys appear in sorted order. Tool-call arguments are sent as a JSON string, the tool message
// carries tool_call_id, and tool_choice "auto" goes with the tools. The context's system_prompt
// does not appear.
constexpr const char* kBodyWithTools =
    R"({"max_tokens":1024,"messages":[{"content":"be brief","role":"system"},)"
    R"({"content":"hi","role":"user"},)"
    R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a.txt\"}","name":"read"},"id":"call_1","type":"function"}]},)"
    R"({"content":"file text","role":"tool","tool_call_id":"call_1"}],"model":"gpt-test",)"
    R"("tool_choice":"auto","tools":[{"function":{"description":"Read a file","name":"read",)"
    R"("parameters":{"properties":{"path":{"type":"string"}},"type":"object"}},"type":"function"}]})";

TEST(OpenAIProvider, SendsTheExactBodyAndHeadersWithTools) {
  FakeService service;
  support::log::CaptureSink logs;
  // The trailing "//" is trimmed, so the chat path becomes "/v1/chat/completions".
  OpenAIProvider provider("sk-test", "gpt-test", service.url("/v1//"));
  // The default FakeService reply "{}" is enough for chat to succeed.
  ASSERT_TRUE(provider.chat(sample_context(true)));

  auto request = service.last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, kBodyWithTools);
  EXPECT_TRUE(logs.contains(support::log::Level::Debug,
                            "OpenAI chat request (model: gpt-test, messages: 4)"));
}

TEST(OpenAIProvider, LeavesOutToolsWithoutDefinitionsAndSendsAnEmptyToken) {
  FakeService service;
  // An empty key still produces an Authorization header that starts with "Bearer".
  OpenAIProvider provider("", "gpt-test", service.url());
  auto context = sample_context(false);
  // An assistant message with an empty tool-call list gets no tool_calls key, and with no tool
  // definitions neither "tools" nor "tool_choice" is sent.
  context.messages = {
      core::Message::with_tool_calls(core::Message::make(core::Role::Assistant, "x"), {})};
  ASSERT_TRUE(provider.chat(context));

  auto request = service.last();
  EXPECT_EQ(request.path, "/chat/completions");
  ASSERT_TRUE(request.has_header("Authorization"));
  EXPECT_EQ(request.header("Authorization").rfind("Bearer", 0), 0u);
  EXPECT_EQ(
      request.body,
      R"({"max_tokens":1024,"messages":[{"content":"x","role":"assistant"}],"model":"gpt-test"})");
}

TEST(OpenAIProvider, ReadsToolCallsWithTheirFallbacks) {
  FakeService service;
  // Three calls: a complete one, one with no id and unparseable arguments, and one whose arguments
  // are an object rather than a string. content is null.
  service.reply(
      200, R"({"choices":[{"finish_reason":"tool_calls","message":{"content":null,"tool_calls":[
      {"id":"c1","type":"function","function":{"name":"read","arguments":"{\"path\":\"x\"}"}},
      {"function":{"name":"bash","arguments":"not json"}},
      {"id":"c3","function":{"name":"ls","arguments":{"path":"."}}}]}}]})");
  OpenAIProvider provider("k", "m", service.url());
  auto reply = provider.chat(sample_context(false));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->content, "");
  EXPECT_EQ(reply->finish_reason, "tool_calls");
  ASSERT_TRUE(reply->tool_calls);
  std::vector<core::ToolCall> expected = {
      {"c1", "read", core::Json{{"path", "x"}}}, {"", "bash", nullptr}, {"c3", "ls", nullptr}};
  EXPECT_EQ(*reply->tool_calls, expected);
}

TEST(OpenAIProvider, FallsBackWhenKeysAreMissing) {
  struct Case {
    std::string body;
    std::string content;
    std::string finish_reason;
    std::optional<std::size_t> tool_calls;
  };
  // The cases are a missing choices key, empty choices, a non-string finish_reason, an empty
  // tool_calls array (zero calls, not absent), tool_calls given as an object (absent), and an
  // invalid byte that comes back as the replacement sequence.
  const std::vector<Case> cases = {
      {"{}", "", "stop", std::nullopt},
      {R"({"choices":[]})", "", "stop", std::nullopt},
      {R"({"choices":[{"finish_reason":7,"message":{"content":"hi"}}]})", "hi", "stop",
       std::nullopt},
      {R"({"choices":[{"message":{"content":"x","tool_calls":[]}}]})", "x", "stop", 0},
      {R"({"choices":[{"message":{"tool_calls":{}}}]})", "", "stop", std::nullopt},
      {"{\"choices\":[{\"message\":{\"content\":\"caf\xff\"}}]}", "caf\xEF\xBF\xBD", "stop",
       std::nullopt},
  };
  FakeService service;
  OpenAIProvider provider("k", "m", service.url());
  for (const auto& c : cases) {
    service.reply(200, c.body);
    auto reply = provider.chat(sample_context(false));
    ASSERT_TRUE(reply) << c.body << ": " << reply.error().display();
    EXPECT_EQ(reply->content, c.content) << c.body;
    EXPECT_EQ(reply->finish_reason, c.finish_reason) << c.body;
    EXPECT_EQ(reply->tool_calls.has_value(), c.tool_calls.has_value()) << c.body;
    // The count is compared only when both sides have tool calls; the has_value check above covers
    // the rest.
    if (reply->tool_calls && c.tool_calls) {
      EXPECT_EQ(reply->tool_calls->size(), *c.tool_calls);
    }
  }
}

TEST(OpenAIProvider, ListsTheModelIdsThatAreTexts) {
  FakeService service;
  // Entries whose id is a number or missing are skipped, so only "a" and "b" remain, in order.
  service.reply(200, R"({"data":[{"id":"a"},{"id":5},{"name":"x"},{"id":"b"}]})");
  OpenAIProvider provider("sk-test", "m", service.url("/v1"));
  auto models = provider.models();
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(service.last().method, "GET");
  // models() sends a GET to the base URL plus "/models".
  EXPECT_EQ(service.last().path, "/v1/models");
  EXPECT_EQ(service.last().header("Authorization"), "Bearer sk-test");

  service.reply(200, "{}");
  // A reply without "data" gives an empty list rather than an error.
  EXPECT_EQ(provider.models(), std::vector<std::string>{});
  EXPECT_TRUE(provider.supports_tools());
}

}  // namespace
}  // namespace talvoren::providers
