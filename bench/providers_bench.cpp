// Hot paths of the model providers: reading a streamed reply and writing a
// long conversation as a request body.
#include <benchmark/benchmark.h>

#include <string>

#include "providers/exchange.hpp"
#include "providers/openai.hpp"
#include "providers/sse.hpp"

namespace {

using namespace talvoren;

// A chat-completions stream as a service sends it: one small JSON event per
// token, blank lines between events, now and then a keep-alive comment.
std::string recorded_stream(std::size_t bytes) {
  std::string out;
  // Each event ends in a blank line, and after events 0, 50, 100 and so on a keep-alive comment
  // follows. The loop stops only once `out` reaches `bytes`, so the stream can exceed it by one
  // event.
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += R"(data: {"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1700000000,)"
           R"("model":"gpt-4o","choices":[{"index":0,"delta":{"content":"tok)" +
           std::to_string(i) + R"( é"},"finish_reason":null}]})" + "\n\n";
    if (i % 50 == 0) out += ": keep-alive\n\n";
  }
  // The closing `[DONE]` event is added after the size check, so it is always present.
  return out + "data: [DONE]\n\n";
}

// The stream arrives in 16 KB pieces, as a socket hands it over.
void BM_SseStream(benchmark::State& state) {
  const std::string stream = recorded_stream(static_cast<std::size_t>(state.range(0)));
  constexpr std::size_t kPiece = 16 * 1024;
  std::size_t events = 0;
  for (auto _ : state) {
    // A fresh buffer each pass means no partial event carries over from the previous pass.
    providers::SseBuffer buffer;
    // The last piece may be shorter than `kPiece`; `substr` clips it to the end of the stream.
    for (std::size_t at = 0; at < stream.size(); at += kPiece)
      events += buffer.push(std::string_view(stream).substr(at, kPiece)).size();
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseStream)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The whole stream handed to the parser at once.
void BM_SseParserWhole(benchmark::State& state) {
  const std::string stream = recorded_stream(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    providers::SseParser parser;
    benchmark::DoNotOptimize(parser.feed_chunk(stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_SseParserWhole)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

core::ConversationContext long_conversation(std::size_t messages) {
  using core::Message;
  using core::Role;
  core::ConversationContext context;
  context.max_tokens = 4096;
  context.messages.push_back(Message::make(Role::System, std::string(2000, 's')));
  // The count includes the system message. With 500 messages, 499 follow it, cycling through `i %
  // 4`: 1 is an assistant tool call, 2 is that call's result, 3 is plain assistant text and 0 is a
  // user request.
  for (std::size_t i = 1; context.messages.size() < messages; ++i) {
    switch (i % 4) {
      case 0:
        context.messages.push_back(
            Message::make(Role::User, "please look at file " + std::to_string(i)));
        break;
      case 1:
        context.messages.push_back(
            Message::with_tool_calls(Message::make(Role::Assistant, "Reading it."),
                                     {{"call_" + std::to_string(i), "read",
                                       core::Json{{"path", "src/f" + std::to_string(i)}}}}));
        break;
      case 2:
        context.messages.push_back(Message::with_tool_result(
            Message::make(Role::Tool, std::string(600, 'x') + "\n\"quoted\"\t"),
            "call_" + std::to_string(i - 1)));
        break;
      default:
        context.messages.push_back(Message::make(Role::Assistant, std::string(300, 'a')));
    }
  }
  for (int t = 0; t < 7; ++t)
    context.tools.push_back(
        {"tool" + std::to_string(t), "does a thing",
         core::Json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}});
  return context;
}

void BM_BuildRequestBody(benchmark::State& state) {
  providers::OpenAIProvider provider("k", "gpt-4o", "http://127.0.0.1:1");
  const auto context = long_conversation(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string body = providers::dump_json(provider.build_request(context));
    // Summing every body built lets the bytes processed cover all iterations, not only the last
    // body.
    bytes += body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BuildRequestBody)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
