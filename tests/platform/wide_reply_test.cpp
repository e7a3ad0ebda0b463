// A reply just under the body cap, of a great many small elements, costs the
// records reader little beyond the text itself, whatever its shape.
#include <gtest/gtest.h>

#include <string>

#include "common/peak_memory.hpp"
#include "platform/discord_records.hpp"
#include "platform/platform.hpp"
#include "platform/telegram_records.hpp"

namespace talvoren::platform {
namespace {

// `open`, then `element(i)` for i = 0, 1, ... joined by commas while the
// text stays under the cap, then `close`.
template <typename Element>
std::string wide(std::string open, Element element, std::string_view close) {
  std::string text = std::move(open);
  text.reserve(kMaxReplyBytes);
  for (int i = 0;; ++i) {
    const std::string next = element(i);
    if (text.size() + next.size() + 1 + close.size() > kMaxReplyBytes) break;
    if (i > 0) text += ',';
    text += next;
  }
  return text + std::string(close);
}

struct Shape {
  const char* name;
  std::string body;
  std::function<void(std::string_view)> read;
};

TEST(WideReplies, CostLittleBeyondTheirText) {
  const auto updates = [](std::string_view body) {
    std::size_t seen = 0;
    (void)telegram::read_get_updates(body, [&](telegram::UpdateEntry&&) { ++seen; });
  };
  const auto messages = [](std::string_view body) {
    (void)discord::read_messages(body, [](discord::DiscordMessage&&) {});
  };
  const auto channels = [](std::string_view body) {
    (void)discord::read_guild_channels(body, [](discord::GuildChannel&&) {});
  };
  // Element by element, as the adapter reads them: each bad one is handed on
  // with its error and dropped.
  const auto message_entries = [](std::string_view body) {
    (void)discord::read_message_entries(body, [](discord::MessageEntry&&) {}, 5);
  };
  const auto channel_entries = [](std::string_view body) {
    (void)discord::read_channel_entries(body, [](discord::ChannelEntry&&) {}, 5);
  };
  const std::string updates_open = R"({"ok":true,"result":[)";
  const Shape shapes[] = {
      {"Telegram zeros",
       wide(
           updates_open, [](int) { return "0"; }, "]}"),
       updates},
      {"Telegram bare updates",
       wide(
           updates_open, [](int i) { return R"({"update_id":)" + std::to_string(i) + "}"; }, "]}"),
       updates},
      {"Telegram text updates",
       wide(
           updates_open,
           [](int i) {
             return R"({"update_id":)" + std::to_string(i) +
                    R"(,"message":{"message_id":1,"from":{"id":2},"chat":{"id":3,"type":"p"},"text":"hi"}})";
           },
           "]}"),
       updates},
      {"Telegram poison updates",
       wide(
           updates_open,
           [](int i) { return R"({"update_id":)" + std::to_string(i) + R"(,"message":0})"; }, "]}"),
       updates},
      {"Discord zeros",
       wide(
           "[", [](int) { return "0"; }, "]"),
       messages},
      {"Discord empty objects",
       wide(
           "[", [](int) { return "{}"; }, "]"),
       messages},
      {"Discord messages",
       wide(
           "[", [](int i) { return R"({"id":")" + std::to_string(i) + R"(","content":"a"})"; },
           "]"),
       messages},
      {"Discord channels",
       wide(
           "[",
           [](int i) { return R"({"id":"1","name":")" + std::to_string(i) + R"(","type":0})"; },
           "]"),
       channels},
      {"Discord zeros, element by element",
       wide(
           "[", [](int) { return "0"; }, "]"),
       message_entries},
      {"Discord poison messages, element by element",
       wide(
           "[", [](int i) { return R"({"id":")" + std::to_string(i) + R"(","content":null})"; },
           "]"),
       message_entries},
      {"Discord poison channels, element by element",
       wide(
           "[", [](int i) { return R"({"id":")" + std::to_string(i) + R"(","name":null})"; }, "]"),
       channel_entries},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ASSERT_GT(shape.body.size(), kMaxReplyBytes - 100);
    const auto growth = testing::peak_growth_kb([&] { shape.read(shape.body); });
    if (!growth) GTEST_SKIP() << "the peak resident set cannot be reset here";
    EXPECT_LT(*growth, static_cast<long>(shape.body.size() / 1024 / 4));
  }
}

}  // namespace
}  // namespace talvoren::platform
