// A reply just under the body cap, of a great many small elements, costs the
// records reader little beyond the text itself, whatever its shape.
#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/peak_memory.hpp"
#include "platform/discord_records.hpp"
#include "platform/platform.hpp"
#include "platform/telegram_records.hpp"

namespace talvoren::platform {
namespace {

// `open`, then `element(i)` for i = 0, 1, ... joined by commas while the
// text stays under the cap, then `close`.
struct Wide {
  std::string body;
  std::size_t elements = 0;
};

template <typename Element>
Wide wide(std::string open, Element element, std::string_view close) {
  Wide made{std::move(open)};
  made.body.reserve(kMaxReplyBytes);
  for (int i = 0;; ++i) {
    const std::string next = element(i);
    if (made.body.size() + next.size() + 1 + close.size() > kMaxReplyBytes) break;
    if (i > 0) made.body += ',';
    made.body += next;
    ++made.elements;
  }
  made.body += close;
  return made;
}

// How many elements a reader handed on, or its error.
using Outcome = std::expected<std::size_t, std::string>;
// Every element of the reply handed on.
constexpr std::size_t kAll = static_cast<std::size_t>(-1);

std::string shown(const Outcome& outcome) {
  return outcome ? std::to_string(*outcome) + " handed on" : "error: " + outcome.error();
}

struct Shape {
  const char* name;
  Wide reply;
  std::function<Outcome(std::string_view)> read;
  Outcome expected;  // with every element: the reply's element count
  // The peak growth allowed, as a share of the text.
  double max_growth_share = 0.25;
};

TEST(WideReplies, CostLittleBeyondTheirText) {
  const auto updates = [](std::string_view body) -> Outcome {
    std::size_t seen = 0;
    const auto read = telegram::read_get_updates(body, [&](telegram::UpdateEntry&&) { ++seen; });
    if (!read) return std::unexpected(read.error());
    if (!read->ok || !read->has_result) return std::unexpected(std::string("no result"));
    return seen;
  };
  // Element by element, as the adapter reads them: each bad one is handed on
  // with its error and dropped; of those naming no id, only the first five.
  const auto message_entries = [](std::string_view body) -> Outcome {
    std::size_t seen = 0;
    const auto read = discord::read_message_entries(
        body, [&](discord::MessageEntry&&) { ++seen; }, 5);
    if (!read) return std::unexpected(read.error());
    return seen;
  };
  const auto channel_entries = [](std::string_view body) -> Outcome {
    std::size_t seen = 0;
    const auto read = discord::read_channel_entries(
        body, [&](discord::ChannelEntry&&) { ++seen; }, 5);
    if (!read) return std::unexpected(read.error());
    return seen;
  };
  const std::string updates_open = R"({"ok":true,"result":[)";
  const Shape shapes[] = {
      {"Telegram zeros",
       wide(
           updates_open, [](int) { return "0"; }, "]}"),
       updates, 100},
      {"Telegram bare updates",
       wide(
           updates_open, [](int i) { return R"({"update_id":)" + std::to_string(i) + "}"; }, "]}"),
       updates, kAll},
      {"Telegram text updates",
       wide(
           updates_open,
           [](int i) {
             return R"({"update_id":)" + std::to_string(i) +
                    R"(,"message":{"message_id":1,"from":{"id":2},"chat":{"id":3,"type":"p"},"text":"hi"}})";
           },
           "]}"),
       updates, kAll},
      {"Telegram poison updates",
       wide(
           updates_open,
           [](int i) { return R"({"update_id":)" + std::to_string(i) + R"(,"message":0})"; }, "]}"),
       updates, kAll},
      {"Discord zeros as channels",
       wide(
           "[", [](int) { return "0"; }, "]"),
       channel_entries, Outcome(5)},
      // The JSON library's lexer keeps every byte it reads after the last
      // scalar for the quote of a syntax error, in a buffer that grows by
      // doubling: a list of empty containers is held once more, about twice.
      {"Discord empty objects",
       wide(
           "[", [](int) { return "{}"; }, "]"),
       message_entries, Outcome(5), 2.5},
      {"Discord messages",
       wide(
           "[", [](int i) { return R"({"id":")" + std::to_string(i) + R"(","content":"a"})"; },
           "]"),
       message_entries, kAll},
      {"Discord channels",
       wide(
           "[",
           [](int i) { return R"({"id":"1","name":")" + std::to_string(i) + R"(","type":0})"; },
           "]"),
       channel_entries, kAll},
      {"Discord zeros as messages",
       wide(
           "[", [](int) { return "0"; }, "]"),
       message_entries, Outcome(5)},
      {"Discord poison messages, element by element",
       wide(
           "[", [](int i) { return R"({"id":")" + std::to_string(i) + R"(","content":null})"; },
           "]"),
       message_entries, kAll},
      {"Discord poison channels, element by element",
       wide(
           "[", [](int i) { return R"({"id":")" + std::to_string(i) + R"(","name":null})"; }, "]"),
       channel_entries, kAll},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string& body = shape.reply.body;
    ASSERT_GT(body.size(), kMaxReplyBytes - 100);
    const Outcome expected =
        shape.expected == kAll ? Outcome(shape.reply.elements) : shape.expected;
    const auto growth = testing::peak_growth_kb_in_child(
        [&] { EXPECT_EQ(shown(shape.read(body)), shown(expected)); });
    ASSERT_TRUE(growth.has_value()) << growth.error();
    EXPECT_LT(*growth, static_cast<long>(shape.max_growth_share * body.size() / 1024));
  }
}

}  // namespace
}  // namespace talvoren::platform
