/*
 * Tests the streaming readers of OpenAIProvider and AnthropicProvider against scripted FakeService
 * bodies. drain turns each stream into a list of strings, so one comparison checks both the items
 * and the error that ends a stream. The cases cover end markers, unfinished last lines, characters
 * split across chunks, Anthropic delta filtering, error lines, idle and request timeouts, the line
 * length bound, and dropping a stream while the server still sends.
 */
#include <gtest/gtest.h>

#include "providers/anthropic.hpp"
#include "providers/fake_service.hpp"
#include "providers/openai.hpp"
#include "support/log.hpp"

namespace talvoren::providers {
namespace {

using core::ProviderError;
using namespace std::chrono_literals;
using support::log::Level;
using testing::FakeService;
using testing::sample_context;

// Every item of the stream until it ends: texts as they are, errors as
// "error: " and their display text.
std::vector<std::string> drain(ReplyStream& stream) {
  std::vector<std::string> items;
  // next() returns an empty optional once the stream is over; each item inside it is either a text
  // or an error.
  while (auto item = stream.next())
    items.push_back(*item ? **item : "error: " + item->error().display());
  return items;
}

std::vector<std::string> openai_items(FakeService& service, ProviderTimeouts timeouts = {}) {
  OpenAIProvider provider("k", "m", service.url(), timeouts);
  auto stream = provider.chat_stream(sample_context(false));
  // A failure to open becomes a single "failed: " item, so the comparison shows it instead of
  // crashing.
  if (!stream) return {"failed: " + stream.error().display()};
  return drain(*stream);
}

std::vector<std::string> anthropic_items(FakeService& service, ProviderTimeouts timeouts = {}) {
  AnthropicProvider provider("k", "m", service.url(), timeouts);
  auto stream = provider.chat_stream(sample_context(false));
  if (!stream) return {"failed: " + stream.error().display()};
  return drain(*stream);
}

TEST(OpenAIStream, ForwardsRawPayloadsThenOneEmptyTextAtTheEndMarker) {
  FakeService service;
  support::log::CaptureSink logs;
  service.stream(
      {"data: {\"a\":1}\n\n: keep-alive\n", "data: second\n\ndata: [DONE]\n\ndata: after\n"});
  EXPECT_EQ(openai_items(service), (std::vector<std::string>{"{\"a\":1}", "second", ""}));
  EXPECT_NE(service.last().body.find("\"stream\":true"), std::string::npos);
  EXPECT_TRUE(logs.contains(Level::Debug, "OpenAI streaming chat (model: m, messages: 4)"));
  EXPECT_TRUE(logs.contains(Level::Trace, "SSE chunk: second"));
  EXPECT_TRUE(logs.contains(Level::Debug, "SSE stream done"));
}

TEST(OpenAIStream, EndsWithTheBodyWithoutAnEmptyText) {
  FakeService service;
  support::log::CaptureSink logs;
  // The unfinished last line is dropped, and without [DONE] no "" is added.
  service.stream({"data: one\n\n", "data: unfinished"});
  EXPECT_EQ(openai_items(service), (std::vector<std::string>{"one"}));
  EXPECT_TRUE(logs.contains(Level::Debug, "SSE stream exhausted"));
}

TEST(OpenAIStream, ReadsSplitCharactersWholeAndReplacesInvalidBytes) {
  FakeService service;
  // The 20 ms gap makes each piece arrive in its own read. Because "\r" stays, "[DONE]\r" is data,
  // so no "" follows it.
  service.stream({"data: caf\xC3", "\xA9\ndata: bad\xFF", "\n", "data: [DONE]\r\n"}, 20ms);
  EXPECT_EQ(openai_items(service),
            (std::vector<std::string>{"caf\xC3\xA9", "bad\xEF\xBF\xBD", "[DONE]\r"}));
}

TEST(AnthropicStream, ForwardsOnlyTheDeltaTexts) {
  FakeService service;
  support::log::CaptureSink logs;
  // Only string delta texts are forwarded. message_start, the stop_reason delta, "not json" and a
  // numeric text are dropped.
  service.stream({"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n",
                  "data: {\"delta\":{\"type\":\"text_delta\",\"text\":\"Hel\"}}\n",
                  "data: {\"delta\":{\"stop_reason\":\"end_turn\"}}\ndata: not json\n",
                  "data: {\"delta\":{\"text\":\"lo\"}}\ndata: {\"delta\":{\"text\":5}}\n"});
  EXPECT_EQ(anthropic_items(service), (std::vector<std::string>{"Hel", "lo"}));
  auto request = service.last();
  EXPECT_NE(request.body.find("\"stream\":true"), std::string::npos);
  EXPECT_EQ(request.header("x-api-key"), "k");
  EXPECT_TRUE(logs.contains(Level::Debug, "Anthropic streaming chat (model: m)"));
  EXPECT_TRUE(logs.contains(Level::Trace, "Anthropic delta: Hel"));

  service.stream({"data: {\"delta\":{\"text\":\"a\"}}\n", "data: [DONE]\n",
                  "data: {\"delta\":{\"text\":\"b\"}}\n"});
  // [DONE] ends the stream, so "b" is never read.
  EXPECT_EQ(anthropic_items(service), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(logs.contains(Level::Debug, "Anthropic stream done"));
}

TEST(StreamReaders, EndWithAStreamErrorOnAnErrorLine) {
  const std::string line = R"({"error":{"message":"overloaded"}})";
  FakeService service;
  support::log::CaptureSink logs;
  service.stream({"data: {\"delta\":{\"text\":\"x\"}}\n", line + "\n",
                  "data: {\"delta\":{\"text\":\"y\"}}\n"});
  // The error line ends both streams before "y". OpenAI forwards the raw payload, while Anthropic
  // forwards only the delta text.
  EXPECT_EQ(openai_items(service), (std::vector<std::string>{"{\"delta\":{\"text\":\"x\"}}",
                                                             "error: Stream error: " + line}));
  EXPECT_TRUE(logs.contains(Level::Warn, "SSE error: " + line));
  EXPECT_EQ(anthropic_items(service),
            (std::vector<std::string>{"x", "error: Stream error: " + line}));
  EXPECT_TRUE(logs.contains(Level::Warn, "Anthropic SSE error: " + line));
}

TEST(StreamReaders, TimeOutWhenTheBodyGoesSilent) {
  FakeService service;
  ProviderTimeouts timeouts{.stream_idle = 150ms};
  EXPECT_EQ(kStreamIdleLimit, 30s);
  // hang keeps the body open and silent after the first item.
  service.stream({"data: {\"delta\":{\"text\":\"a\"}}\n"}, 0ms, /*hang=*/true);
  EXPECT_EQ(anthropic_items(service, timeouts),
            (std::vector<std::string>{"a", "error: Request timed out after 1s"}));

  // Comment lines are data too: they keep the stream alive. The pings come
  // far more often than the limit, with room for a busy machine, and go on
  // for longer than it.
  std::vector<std::string> pings(30, ": ping\n");
  pings.push_back("data: [DONE]\n");
  service.stream(pings, 50ms);
  EXPECT_EQ(openai_items(service, {.stream_idle = 1s}), (std::vector<std::string>{""}));
}

TEST(StreamReaders, ReportABodyThatFailsAsARequestError) {
  FakeService service;
  service.stream({"data: a\n"}, 0ms, /*hang=*/true);
  // With a 300 ms request limit and a body that hangs, the ending error is a failed HTTP request;
  // only its prefix is checked.
  auto items = openai_items(service, {.request = 300ms});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "a");
  EXPECT_EQ(items[1].rfind("error: HTTP request failed: ", 0), 0u) << items[1];
}

TEST(StreamReaders, EndALineThatNeverEndsAtTheBound) {
  FakeService service;
  // One line without end, sent as fast as the reader takes it.
  service.stream_until_client_leaves(std::string(65536, 'x'), 0ms);
  const std::vector<std::string> expected = {fmt::format(
      "error: HTTP request failed: server-sent event line exceeds {} bytes", kMaxEventLineBytes)};
  // The 20 s request limit is far longer than the test needs, so the line bound, not a timeout,
  // ends the stream.
  EXPECT_EQ(openai_items(service, {.request = 20s}), expected);
  EXPECT_EQ(anthropic_items(service, {.request = 20s}), expected);
}

TEST(StreamReaders, EndWhenTheConsumerDropsTheStream) {
  FakeService service;
  support::log::CaptureSink logs;
  service.stream_until_client_leaves("data: tick\n", 5ms);
  {
    OpenAIProvider provider("k", "m", service.url());
    auto stream = provider.chat_stream(sample_context(false));
    ASSERT_TRUE(stream);
    auto first = stream->next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, "tick");
  }
  EXPECT_TRUE(
      testing::eventually([&] { return logs.contains(Level::Debug, "Stream receiver dropped"); }));
  EXPECT_TRUE(testing::eventually([&] { return service.client_left(); }));
}

}  // namespace
}  // namespace talvoren::providers
