// The last-seen id of a channel only grows, whatever order the message list
// comes in, so no message is delivered twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/eventually.hpp"
#include "platform/discord.hpp"
#include "platform/fake_discord.hpp"
#include "support/log.hpp"

namespace talvoren::platform {
namespace {

using namespace std::chrono_literals;
using testing::DiscordReply;
using testing::eventually;

// A list of messages with these ids, each with its id as content.
DiscordReply listing(const std::vector<int>& ids) {
  std::string body = "[";
  for (int id : ids) {
    const std::string text = std::to_string(id);
    body += (body.size() > 1 ? "," : "") +
            (R"({"id":")" + text + R"(","channel_id":"101","author":{"id":"7"},"content":")" +
             text + R"("})");
  }
  return {200, body + "]"};
}

TEST(DiscordOrder, EachMessageIsDeliveredOnceWhateverTheListOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> fetches;  // one list per cycle
    std::vector<std::string> delivered;     // in order
    std::string last_seen;
  };
  const Case cases[] = {
      {"sorted", {{3, 2, 1}, {4, 3, 2}, {5, 4, 3}}, {"1", "2", "3", "4", "5"}, "5"},
      {"unsorted", {{5, 9, 7}, {5, 9, 7}, {10, 5, 9}}, {"5", "7", "9", "10"}, "10"},
      {"first older than the stored id",
       {{9, 8}, {7, 10, 9}, {7, 10, 9, 8}},
       {"8", "9", "10"},
       "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::log::CaptureSink logs("info");
    testing::FakeDiscord fake;
    fake.set_channels({200, R"([{"id":"101","name":"general","type":0}])"});
    std::vector<DiscordReply> replies;
    for (const auto& ids : c.fetches) replies.push_back(listing(ids));
    fake.on_messages("101", replies);  // then empty lists
    DiscordPlatform adapter("tok", 77, DiscordOptions{fake.root(), 10ms, 5s});
    auto receiver = adapter.start();
    ASSERT_TRUE(receiver.has_value());

    // A fetch after the scripted ones proves that all of their cycles ran.
    ASSERT_TRUE(eventually([&] { return fake.fetches("101") > c.fetches.size(); }));
    std::vector<std::string> got;
    while (auto item = receiver->try_recv().second) got.push_back(item->message_id);
    EXPECT_EQ(got, c.delivered);
    EXPECT_EQ(adapter.last_seen("101"), c.last_seen);

    ASSERT_TRUE(adapter.shutdown().has_value());
    ASSERT_TRUE(eventually([&] {
      for (const auto& record : logs.records())
        if (record.message == "Discord polling loop stopped") return true;
      return false;
    }));
  }
}

// A reply far longer than the few messages asked for keeps only the newest
// of them, so it costs no more than a reply of the size asked for.
TEST(DiscordOrder, ALongListKeepsItsNewestMessagesInOrder) {
  testing::FakeDiscord fake;
  std::vector<int> ids;
  for (int id = 1; id <= 1000; ++id) ids.push_back(id % 2 ? id : 2001 - id);
  fake.on_messages("101", {listing(ids)});
  DiscordPlatform adapter("tok", 77, DiscordOptions{fake.root(), 10ms, 5s});
  auto messages = adapter.fetch_channel_messages("101", 5);
  ASSERT_TRUE(messages.has_value());
  std::vector<std::string> got;
  for (const auto& entry : *messages) got.push_back(entry.record.value().id);
  EXPECT_EQ(got, (std::vector<std::string>{"1999", "1997", "1995", "1993", "1991"}));
}

}  // namespace
}  // namespace talvoren::platform
