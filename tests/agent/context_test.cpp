/*
 * Tests the context compressor that keeps a chat history inside a token budget, along with its
 * helpers. Its limits come from max_tokens, and its estimates come from byte lengths plus a fixed
 * cost per message. compress first shortens long tool results that lie outside the recent stretch.
 * If the history is then still over the message limit or the token threshold, it replaces the
 * messages between the first one and the recent stretch with at most one summary.
 * answered_tool_calls_only is checked to drop tool calls and tool results that do not pair up.
 */
#include "agent/context.hpp"

#include <gtest/gtest.h>

#include "support/log.hpp"

namespace talvoren::agent {
namespace {

using core::Message;
using core::Role;

Message msg(Role role, std::string content) { return Message::make(role, content); }
Message tool(std::string id, std::string content) {
  return Message::with_tool_result(Message::make(Role::Tool, content), std::move(id));
}

TEST(ContextLimitsTest, FollowMaxTokens) {
  struct Case {
    std::uint64_t max_tokens, max_messages, keep_recent;
  };
  // The rows fit max_messages = max(20, max_tokens / 200) and keep_recent = max_messages / 2, both
  // rounded down: 4400 gives 22 and 11, and 0 falls back to 20 and 10.
  for (const auto& c : {Case{0, 20, 10}, Case{4096, 20, 10}, Case{4200, 21, 10}, Case{4400, 22, 11},
                        Case{8192, 40, 20}, Case{100000, 500, 250}}) {
    ContextCompressor compressor(c.max_tokens);
    EXPECT_EQ(compressor.max_messages(), c.max_messages) << c.max_tokens;
    EXPECT_EQ(compressor.keep_recent(), c.keep_recent) << c.max_tokens;
  }
}

TEST(EstimateTest, TokensAndTruncation) {
  // The figures fit bytes / 4 with a floor of one token, and each message adds 4 on top of its
  // content: an empty user message costs 5, and "12345678" costs 2 + 4 = 6.
  EXPECT_EQ(estimate_tokens(""), 1u);
  EXPECT_EQ(estimate_tokens("12345678"), 2u);
  EXPECT_EQ(ContextCompressor::estimate_messages_tokens({}), 0u);
  EXPECT_EQ(ContextCompressor::estimate_messages_tokens({msg(Role::User, "")}), 5u);
  EXPECT_EQ(ContextCompressor::estimate_messages_tokens({msg(Role::User, "12345678")}), 6u);

  // A string that fits is returned unchanged; a longer one keeps fewer bytes than the limit and
  // gets "…" appended, so "abcd" at 3 keeps "ab".
  EXPECT_EQ(truncate_str("abc", 3), "abc");
  EXPECT_EQ(truncate_str("abcd", 3), "ab…");
  EXPECT_EQ(truncate_str("abc", 0), "…");
  EXPECT_EQ(truncate_str("aé", 2), "a…");  // "é" spans the cut at byte 1..2
  // The cut at byte 2 falls inside "é" (bytes 1 and 2), so only "x" is kept.
  EXPECT_EQ(truncate_str("xéy", 3), "x…");
}

TEST(BuildContextTest, CopiesEverything) {
  std::vector<Message> history{msg(Role::System, "sys"), msg(Role::User, "hi")};
  std::vector<core::ToolDefinition> tools{{"read", "reads", core::Json{{"type", "object"}}}};
  auto context = ContextCompressor::build_context(history, "prompt", tools, 77);
  ASSERT_EQ(context.messages.size(), 2u);
  EXPECT_EQ(context.messages[1].timestamp, history[1].timestamp);
  EXPECT_EQ(context.system_prompt, "prompt");
  EXPECT_EQ(context.tools, tools);
  EXPECT_EQ(context.max_tokens, 77u);
  EXPECT_TRUE(ContextCompressor::build_context({}, "", {}, 1).messages.empty());
}

// A system message followed by n - 1 messages "m1", "m2", and so on, alternating user (odd index)
// and assistant (even index); each is estimated at 5 tokens.
std::vector<Message> history_of(std::size_t n) {
  std::vector<Message> history{msg(Role::System, "system")};
  for (std::size_t i = 1; i < n; ++i)
    history.push_back(msg(i % 2 ? Role::User : Role::Assistant, "m" + std::to_string(i)));
  return history;
}

// With keep_recent 10 and 15 messages, only indices 1 to 4 are eligible. There, a tool result over
// 200 bytes becomes a header with its byte count plus its first 200 bytes, and it keeps its role
// and call id; the first message is never shortened.
TEST(PruneTest, ShortensOnlyLongToolResultsInTheMiddle) {
  ContextCompressor compressor(4096);  // keep_recent 10
  auto history = history_of(15);
  const std::string long_result(201, 'x');
  history[3] = tool("call-3", long_result);
  history[4] = tool("call-4", std::string(200, 'y'));
  history[6] = tool("call-6", long_result);  // cutoff is 5: in the recent stretch
  history[0] = msg(Role::System, long_result);
  auto pruned = compressor.prune_tool_results(history);
  ASSERT_EQ(pruned.size(), 15u);
  EXPECT_EQ(pruned[3].content, "[Tool result: 201 chars — truncated]\n..." + std::string(200, 'x'));
  EXPECT_EQ(pruned[3].tool_call_id, "call-3");
  EXPECT_EQ(pruned[3].role, Role::Tool);
  EXPECT_EQ(pruned[4].content, std::string(200, 'y'));
  EXPECT_EQ(pruned[6].content, long_result);
  EXPECT_EQ(pruned[0].content, long_result);
}

TEST(PruneTest, CutsAtACharacterBoundary) {
  ContextCompressor compressor(4096);
  auto history = history_of(15);
  // The result is 211 bytes in all. A 200-byte prefix would split "é" at bytes 199–200, so the
  // kept text stops at 199 bytes, while the header still counts 211.
  history[2] = tool("c", std::string(199, 'a') + "é" + std::string(10, 'b'));
  auto pruned = compressor.prune_tool_results(history);
  EXPECT_EQ(pruned[2].content, "[Tool result: 211 chars — truncated]\n..." + std::string(199, 'a'));
}

// The middle is what lies between the first message and the last keep_recent ones. It is empty for
// 10 or 11 messages, so nothing changes; for 12 it is just "m1", which is replaced by one system
// summary, so the count stays 12.
TEST(SummarizeTest, Table) {
  ContextCompressor compressor(4096);  // keep_recent 10
  EXPECT_EQ(compressor.summarize_middle(history_of(10)).size(), 10u);
  EXPECT_EQ(compressor.summarize_middle(history_of(11)).size(), 11u);
  EXPECT_TRUE(compressor.summarize_middle({}).empty());

  auto twelve = compressor.summarize_middle(history_of(12));
  ASSERT_EQ(twelve.size(), 12u);
  EXPECT_EQ(twelve[1].role, Role::System);
  EXPECT_EQ(twelve[1].content,
            "[Summarized conversation history — Previous discussion: m1]\n(Context from earlier "
            "turns in this session)");
  EXPECT_EQ(twelve[2].content, "m2");

  auto assistants = history_of(13);
  assistants[1] = msg(Role::Assistant, "a");
  assistants[2] = msg(Role::Assistant, "b");
  EXPECT_EQ(compressor.summarize_middle(assistants)[1].content,
            "[Summarized conversation history — 2 assistant messages]\n(Context from earlier "
            "turns in this session)");

  // The summary counts all 10 middle messages and quotes the first three of the five user texts
  // (m1, m3, m5, m7, m9), reporting the other two as "more".
  auto ten_middle = compressor.summarize_middle(history_of(21));  // middle: 1..10
  EXPECT_EQ(ten_middle[1].content,
            "[Summarized conversation history — 10 turns covering: m1, m3, m5, ... (and 2 "
            "more)]\n(Context from earlier turns in this session)");

  // When the middle holds only tool results, no summary is inserted: they are dropped, leaving the
  // first message and the ten recent ones.
  auto tools_only = history_of(13);
  tools_only[1] = tool("a", "x");
  tools_only[2] = tool("b", "y");
  auto result = compressor.summarize_middle(tools_only);
  ASSERT_EQ(result.size(), 11u);
  EXPECT_EQ(result[1].content, "m3");
}

TEST(CompressTest, ThresholdsAndStages) {
  support::log::CaptureSink capture("debug");
  ContextCompressor compressor(4096);
  EXPECT_EQ(compressor.compress(history_of(5), 4096).size(), 5u);
  EXPECT_TRUE(capture.records().empty());

  // 21 messages exceed max_messages 20 even though 105 tokens are under the threshold of 3072. The
  // middle is summarized, so the first message, the summary and the ten recent ones make 12.
  EXPECT_EQ(compressor.compress(history_of(21), 4096).size(), 12u);
  EXPECT_TRUE(
      capture.contains("Compressing 21 messages (estimated 105 tokens, threshold 3072 tokens)"));
  EXPECT_TRUE(capture.contains("Compressed to 12 messages"));

  // One long tool result is enough to shrink by pruning alone.
  auto fifteen = history_of(15);
  // 13000 bytes alone estimate 3254 tokens, which is over 3072. Index 2 is below the cutoff of 5,
  // so pruning cuts it to a header and 200 bytes, and 15 messages, within max_messages, need no
  // summary.
  fifteen[2] = tool("t", std::string(13000, 'z'));
  EXPECT_EQ(compressor.compress(fifteen, 4096).size(), 15u);
  EXPECT_TRUE(capture.contains("Compressed to 15 messages"));

  // Too few messages to shorten: both lines, same count.
  std::vector<Message> big{msg(Role::System, std::string(20000, 's')), msg(Role::User, "u")};
  EXPECT_EQ(compressor.compress(big, 4096).size(), 2u);
  EXPECT_TRUE(capture.contains("Compressed to 2 messages"));

  // The threshold follows the max_tokens passed to compress, not the one given to the constructor;
  // a threshold of 0 makes any non-empty history count as over.
  EXPECT_EQ(compressor.compress(history_of(3), 0).size(), 3u);
  EXPECT_TRUE(capture.contains("Compressing 3 messages (estimated 15 tokens, threshold 0 tokens)"));
}

// Both limits hold at their edges: a history exactly at `max_messages`, or
// whose estimate equals the threshold, is left alone; one more is not.
TEST(CompressTest, LimitsAreInclusive) {
  auto with_long_tool_result = [](std::size_t n) {
    auto history = history_of(n);
    history[2] = tool("t", std::string(13000, 'z'));  // over the threshold until pruned
    return history;
  };
  // With "m1" (5 tokens), a first message of 12252 bytes makes exactly 3072.
  auto sized = [](std::size_t first_bytes) {
    // 12256 bytes give one token more than 12252, so that case is compressed; with only two
    // messages, it still keeps both.
    return std::vector<Message>{msg(Role::System, std::string(first_bytes, 's')),
                                msg(Role::User, "m1")};
  };
  // 14 messages whose tool result prunes to 65 tokens: with the rest at 64
  // tokens, a first message of 11772 bytes brings the pruned estimate to 3072.
  auto pruned_to = [&](std::size_t first_bytes) {
    auto history = with_long_tool_result(14);
    history[0] = msg(Role::System, std::string(first_bytes, 's'));
    return history;
  };
  struct Case {
    std::string name;
    std::uint64_t max_tokens;
    std::vector<Message> history;
    bool compressed;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"max_messages", 4096, history_of(20), false, 20},
      {"max_messages + 1", 4096, history_of(21), true, 12},
      {"larger max_messages", 8192, history_of(40), false, 40},
      {"larger max_messages + 1", 8192, history_of(41), true, 22},
      {"pruned to max_messages", 4096, with_long_tool_result(20), true, 20},
      {"pruned to max_messages + 1", 4096, with_long_tool_result(21), true, 12},
      {"estimate at the threshold", 4096, sized(12252), false, 2},
      {"estimate over the threshold", 4096, sized(12256), true, 2},
      {"pruned to the threshold", 4096, pruned_to(11772), true, 14},
      {"pruned to over the threshold", 4096, pruned_to(11776), true, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::log::CaptureSink capture("debug");
    ContextCompressor compressor(c.max_tokens);
    const auto result = compressor.compress(c.history, c.max_tokens);
    EXPECT_EQ(result.size(), c.size);
    // A log record appears exactly when compress acts, and an untouched history keeps its first
    // message.
    EXPECT_EQ(capture.records().empty(), !c.compressed);
    if (!c.compressed) {
      EXPECT_EQ(result[0].content, c.history[0].content);
    }
  }
}

// A call is kept only if a Tool message with its id follows its assistant message before the next
// user message; results without such a call are dropped. Here "b" and "c" go unanswered and
// "orphan" answers nothing, so only the orphan is removed, and "done" keeps its text with an empty
// call list.
TEST(AnsweredToolCallsTest, LeavesOutWhatServicesReject) {
  auto call = [](std::string id) { return core::ToolCall{id, "read", core::Json::object()}; };
  std::vector<Message> history{
      msg(Role::System, "s"),
      msg(Role::User, "u"),
      Message::with_tool_calls(msg(Role::Assistant, ""), {call("a"), call("b")}),
      tool("a", "result a"),
      Message::with_tool_calls(msg(Role::Assistant, "done"), {call("c")}),
      tool("orphan", "no call"),
      msg(Role::User, "next"),
  };
  auto cleaned = answered_tool_calls_only(history);
  ASSERT_EQ(cleaned.size(), 6u);
  ASSERT_EQ(cleaned[2].tool_calls->size(), 1u);
  EXPECT_EQ(cleaned[2].tool_calls->front().id, "a");
  EXPECT_EQ(cleaned[3].tool_call_id, "a");
  EXPECT_EQ(cleaned[4].content, "done");
  EXPECT_TRUE(cleaned[4].tool_calls->empty());
  EXPECT_EQ(cleaned[5].content, "next");

  // An assistant message left with nothing is dropped; its answers went with it.
  std::vector<Message> bare{msg(Role::User, "u"),
                            Message::with_tool_calls(msg(Role::Assistant, ""), {call("z")})};
  EXPECT_EQ(answered_tool_calls_only(bare).size(), 1u);

  // Ids that repeat across turns: a later answer does not answer an earlier
  // call, and an answer after a user message answers nothing.
  std::vector<Message> repeated{
      msg(Role::User, "u"),     Message::with_tool_calls(msg(Role::Assistant, "first"), {call("")}),
      msg(Role::User, "again"), Message::with_tool_calls(msg(Role::Assistant, ""), {call("")}),
      tool("", "result"),       msg(Role::User, "late"),
      tool("", "stray"),
  };
  // The first "" call goes unanswered because a user message comes before any result, so its list
  // is emptied. The stray result after "late" is removed, leaving six messages.
  cleaned = answered_tool_calls_only(repeated);
  ASSERT_EQ(cleaned.size(), 6u);
  EXPECT_TRUE(cleaned[1].tool_calls->empty());
  EXPECT_EQ(cleaned[3].tool_calls->size(), 1u);
  EXPECT_EQ(cleaned[4].content, "result");
  EXPECT_EQ(cleaned[5].content, "late");
}

}  // namespace
}  // namespace talvoren::agent
