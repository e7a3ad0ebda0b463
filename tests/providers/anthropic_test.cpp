/*
 * Tests AnthropicProvider against a FakeService that records each request it receives and plays
 * back a set reply. One test checks the exact request on the wire: method, path, headers with the
 * key sent as x-api-key, and a body whose keys come out in sorted order. Another calls
 * build_request directly to show how assistant tool calls, tool results and system messages are
 * encoded. A third feeds a reply with mixed and malformed content blocks to show which are kept,
 * and the last shows the fixed model list needs no request.
 */
#include "providers/anthropic.hpp"

#include <gtest/gtest.h>

#include "providers/exchange.hpp"
#include "providers/fake_service.hpp"
#include "support/log.hpp"

namespace talvoren::providers {
namespace {

using core::Message;
using core::Role;
using testing::FakeService;
using testing::sample_context;

// Expected body for sample_context(true): the system text is lifted out of the message list into a
// top-level "system" field, a tool call becomes a tool_use block in the assistant message, and its
// result a tool_result block inside a user message.
constexpr const char* kBodyWithTools =
    R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"},)"
    R"({"content":[{"id":"call_1","input":{"path":"a.txt"},"name":"read","type":"tool_use"}],"role":"assistant"},)"
    R"({"content":[{"content":"file text","tool_use_id":"call_1","type":"tool_result"}],"role":"user"}],)"
    R"("model":"claude-test","system":"be brief","tools":[{"description":"Read a file",)"
    R"("input_schema":{"properties":{"path":{"type":"string"}},"type":"object"},"name":"read"}]})";

TEST(AnthropicProvider, SendsTheExactBodyAndHeadersWithTools) {
  FakeService service;
  support::log::CaptureSink logs;
  AnthropicProvider provider("sk-ant", "claude-test", service.url("/v1/messages"));
  ASSERT_TRUE(provider.chat(sample_context(true)));

  auto request = service.last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // The key travels only as x-api-key, never as a bearer header as well.
  EXPECT_FALSE(request.has_header("Authorization"));
  EXPECT_EQ(request.body, kBodyWithTools);
  EXPECT_TRUE(
      logs.contains(support::log::Level::Debug, "Anthropic chat request (model: claude-test)"));
}

TEST(AnthropicProvider, EncodesMessagesWithoutToolsOrSystemText) {
  // Only build_request is called in this test, so this unreachable URL is never contacted.
  AnthropicProvider provider("k", "claude-test", "http://127.0.0.1:1/v1/messages");
  core::ConversationContext context;
  context.max_tokens = 5;
  context.messages = {
      Message::with_tool_calls(Message::make(Role::Assistant, "Looking."),
                               {{"t1", "ls", nullptr}, {"t2", "read", core::Json{{"path", "x"}}}}),
      Message::make(Role::Tool, "orphan result"),
      Message::with_tool_calls(Message::make(Role::Assistant, "plain"), {}),
  };
  // Traced: text plus two calls become one content list, a text block then a tool_use per call,
  // with a null input kept as null. The Tool message with no call id becomes a user tool_result
  // whose tool_use_id is null. An empty call list keeps plain string content. With no system
  // message and no tools, neither "system" nor "tools" appears.
  EXPECT_EQ(
      dump_json(provider.build_request(context)),
      R"({"max_tokens":5,"messages":[{"content":[{"text":"Looking.","type":"text"},)"
      R"({"id":"t1","input":null,"name":"ls","type":"tool_use"},)"
      R"({"id":"t2","input":{"path":"x"},"name":"read","type":"tool_use"}],"role":"assistant"},)"
      R"({"content":[{"content":"orphan result","tool_use_id":null,"type":"tool_result"}],"role":"user"},)"
      R"({"content":"plain","role":"assistant"}],"model":"claude-test"})");

  // With system messages at both ends, only the first becomes "system", and the count of 3 shows
  // neither stays in the message list.
  context.messages.insert(context.messages.begin(), Message::make(Role::System, "first"));
  context.messages.push_back(Message::make(Role::System, "second"));
  auto body = provider.build_request(context);
  EXPECT_EQ(body["system"], "first");
  EXPECT_EQ(body["messages"].size(), 3u);
}

TEST(AnthropicProvider, JoinsTextBlocksAndReadsToolUse) {
  FakeService service;
  // Only blocks whose type is the string "text" add to the content, so the thinking block, the
  // numeric type and the typeless block are skipped, giving "Let me look.". A tool_use block with
  // no id still yields a call, with an empty id and null input.
  service.reply(200,
                R"({"content":[{"type":"text","text":"Let me "},{"type":"thinking","thinking":"x"},
      {"type":7,"text":"no"},{"text":"no type"},{"type":"text","text":"look."},
      {"type":"tool_use","id":"tu1","name":"read","input":{"path":"x"}},{"type":"tool_use","name":"ls"}],
      "stop_reason":"tool_use"})");
  AnthropicProvider provider("k", "m", service.url());
  auto reply = provider.chat(sample_context(false));
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->content, "Let me look.");
  EXPECT_EQ(reply->finish_reason, "tool_use");
  std::vector<core::ToolCall> expected = {{"tu1", "read", core::Json{{"path", "x"}}},
                                          {"", "ls", nullptr}};
  ASSERT_TRUE(reply->tool_calls);
  EXPECT_EQ(*reply->tool_calls, expected);

  // Each body lacks usable text blocks: no content at all, content as a string, or a numeric text
  // field. Each still succeeds with empty content, finish_reason "end_turn" whether stop_reason is
  // missing or not a string, and no tool calls.
  for (const char* body :
       {"{}", R"({"content":"x","stop_reason":3})", R"({"content":[{"type":"text","text":1}]})"}) {
    service.reply(200, body);
    reply = provider.chat(sample_context(false));
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->content, "") << body;
    EXPECT_EQ(reply->finish_reason, "end_turn") << body;
    EXPECT_FALSE(reply->tool_calls) << body;
  }
}

TEST(AnthropicProvider, ListsFixedModelsWithoutARequest) {
  FakeService service;
  AnthropicProvider provider("k", "m", service.url());
  EXPECT_EQ(provider.models(),
            (std::vector<std::string>{"claude-3-5-sonnet-20241022", "claude-3-5-haiku-20241022",
                                      "claude-3-opus-20240229"}));
  // models() answers from a fixed list, so the service sees no request.
  EXPECT_TRUE(service.received().empty());
  EXPECT_EQ(std::string(kAnthropicEndpoint), "https://api.anthropic.com/v1/messages");
}

}  // namespace
}  // namespace talvoren::providers
