// What the Discord adapter makes of a listed message's ids: a message id
// that is no number up to 2^64 - 1 is skipped, reported once and never
// taken as the last-seen id; a message that names no channel belongs to the
// one it was listed in. Warnings about skipped messages are bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/discord_fixture.hpp"

namespace talvoren::platform {
namespace {

using namespace discord_fixture;

TEST_F(DiscordAdapterTest, AMessageIdThatIsNoNumberIsSkippedOnceAndLaterMessagesAnswered) {
  // Each bad id gets its own channel, 300 + i. All seven lie outside the accepted form: too large,
  // exactly 2^64, far too long, not digits, a leading zero, empty, or signed.
  const std::vector<std::string> bad_ids = {
      "99999999999999999999",  // above 2^64 - 1
      "18446744073709551616",  // 2^64
      std::string(40, '7'),    // forty digits
      "zz-not-a-snowflake",
      "0105",  // a leading zero
      "",
      "-106",
  };
  // Fetch by fetch, newest first: the bad one stays listed among real ones.
  const auto fetches = [](const std::string& bad, const std::string& channel_id) {
    // A well-formed message in the channel under test.
    const auto real = [&](const char* id, const char* text) {
      return message(id, text, human(), channel_id);
    };
    // The same poison message stays in every list, so warning on each sight would give three or
    // more lines per channel.
    const std::string poison = message(bad, "poison", human(), channel_id);
    // Fetch 0 shows 105, fetch 1 adds 106, and fetch 2 adds 107. The handler clamps the index, so
    // every later fetch repeats the third list.
    return std::vector<DiscordReply>{
        {200, list({poison, real("105", "a")})},
        {200, list({real("106", "b"), poison, real("105", "a")})},
        {200, list({real("107", "c"), real("106", "b"), poison, real("105", "a")})},
    };
  };
  std::vector<std::string> channels;
  for (std::size_t i = 0; i < bad_ids.size(); ++i) {
    // The ids run from 300 to 306, one per bad id in order.
    const std::string id = std::to_string(300 + i);
    channels.push_back(channel(id, "n" + id, 0));
    auto replies = fetches(bad_ids[i], id);
    // `std::min` keeps fetch 3, 4 and beyond on the last list instead of indexing past the end.
    fake.on_messages(
        id, [replies](std::size_t fetch) { return replies[std::min(fetch, replies.size() - 1)]; });
  }
  // Beside them, a well-behaved channel with the largest id there is.
  const std::string top = "18446744073709551615";
  channels.push_back(channel("399", "top", 0));
  fake.on_messages("399", {DiscordReply{200, list({message(top, "top", human(), "399"),
                                                   message("105", "a", human(), "399")})}});
  fake.set_channels({200, list(channels)});
  auto& adapter = make();
  auto receiver = start(adapter);
  // Six fetches per channel is three past the scripted lists, so the repeated poison has been seen
  // several times.
  ASSERT_TRUE(eventually([&] {
    for (std::size_t i = 0; i < bad_ids.size(); ++i)
      if (fake.fetches(std::to_string(300 + i)) < 6) return false;
    return true;
  }));
  // Stopping before draining means nothing is added to the receiver while it is read.
  stop(adapter);
  std::map<std::string, std::vector<std::string>> delivered;
  // `second` is an optional message, and the loop ends at the first empty one.
  while (auto item = receiver.try_recv().second)
    delivered[item->chat_id].push_back(item->message_id + item->text);

  for (std::size_t i = 0; i < bad_ids.size(); ++i) {
    SCOPED_TRACE(bad_ids[i]);
    const std::string id = std::to_string(300 + i);
    EXPECT_EQ(delivered[id], (std::vector<std::string>{"105a", "106b", "107c"}));
    // The last-seen id is 107, not the bad id. Taken as a length-first number,
    // "99999999999999999999" would have ranked above 107 and hidden later messages.
    EXPECT_EQ(adapter.last_seen(id), "107");
    // For the empty id, both the space and the id are left out of the warning text.
    const std::string warning =
        "Skipping unreadable Discord message" + (bad_ids[i].empty() ? "" : " " + bad_ids[i]) +
        ": invalid message id: expected a number from 1 to 18446744073709551615";
    const auto warned = lines(warning);
    // Exactly one warning per bad id, across six or more fetches that list it.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, Level::Warn);
  }
  // Delivered oldest first, so 105 comes before the top id.
  EXPECT_EQ(delivered["399"], (std::vector<std::string>{"105a", top + "top"}));
  EXPECT_EQ(adapter.last_seen("399"), top);
}

TEST_F(DiscordAdapterTest, AMessageWithoutChannelIdIsAnsweredInThePolledChannel) {
  struct Case {
    const char* name;
    std::string listed;
  };
  // Each channel, 401 to 403, lists one message with id 11: naming its channel, naming none, or
  // naming an empty one. None of these messages has an author.
  const Case cases[] = {
      {"the channel named", R"({"id":"11","channel_id":"401","content":"named"})"},
      {"no channel named", R"({"id":"11","content":"missing"})"},
      {"an empty channel id", R"({"id":"11","channel_id":"","content":"empty"})"},
  };
  std::vector<std::string> channels;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(401 + i);
    channels.push_back(channel(id, "n" + id, 0));
    fake.on_messages(id, {DiscordReply{200, list({cases[i].listed})}});
  }
  fake.set_channels({200, list(channels)});
  auto& adapter = make();
  auto receiver = start(adapter);
  std::map<std::string, IncomingMessage> got;
  // Messages are keyed by text because the three channels are not known to deliver in a fixed
  // order.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    IncomingMessage incoming = receive(receiver);
    got[incoming.text] = incoming;
  }
  for (const auto& [text, incoming] : got)
    ASSERT_TRUE(adapter.send({incoming.chat_id, "re " + text, incoming.message_id}).has_value());
  stop(adapter);

  const std::map<std::string, std::string> channel_of = {
      {"named", "401"}, {"missing", "402"}, {"empty", "403"}};
  std::map<std::string, std::string> answered_in;
  for (const auto& post : fake.posts()) {
    const auto body = nlohmann::json::parse(post.body);
    // `substr(3)` drops the "re " prefix. The channel is the three characters after
    // "/api/v10/channels/", which works because every id here has three digits.
    answered_in[body["content"].get<std::string>().substr(3)] =
        post.path.substr(std::string("/api/v10/channels/").size(), 3);
  }
  EXPECT_EQ(answered_in, channel_of);
  for (const auto& [text, incoming] : got) {
    SCOPED_TRACE(text);
    EXPECT_EQ(incoming.chat_id, channel_of.at(text));
    EXPECT_EQ(incoming.message_id, "11");
  }
  // A missing or empty channel id, or a missing author, produces no warning or error line.
  for (const auto& record : logs.records()) EXPECT_LT(record.level, Level::Warn) << record.message;
}

TEST_F(DiscordAdapterTest, WarningsAboutSkippedMessagesAreBoundedPerMinute) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  // Twenty fetches list five new bad ids each, then nothing, until the test
  // asks for one more.
  auto more = std::make_shared<std::atomic<bool>>(false);
  // Fetches 0 to 19 list five ids each, 5·fetch + i with a leading "0", so every id is bad and all
  // hundred differ. For example, fetch 3 lists "015" to "019".
  fake.on_messages("101", [more](std::size_t fetch) {
    std::vector<std::string> items;
    // `exchange(false)` resets the flag, so only the first fetch after the test sets it gets one
    // more bad id.
    const std::size_t count = fetch < 20 ? 5 : more->exchange(false) ? 1 : 0;
    for (std::size_t i = 0; i < count; ++i)
      items.push_back(message("0" + std::to_string(5 * fetch + i), "x"));
    return DiscordReply{200, list(items)};
  });
  auto minutes = std::make_shared<std::atomic<int>>(0);
  const auto epoch = std::chrono::steady_clock::now();
  // The adapter sees time move only when the test raises `minutes`, so all twenty bad fetches fall
  // in the same minute.
  auto& adapter = make(77, "", [minutes, epoch] { return epoch + std::chrono::minutes(*minutes); });
  auto receiver = start(adapter);
  // More than 21 fetches means all twenty bad lists and at least two empty ones have been handled.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") > 21; }));
  // The "Skipp" prefix matches both the per-message "Skipping …" lines and the "Skipped N more …"
  // summary.
  const auto skipped = [&] {
    std::vector<std::string> out;
    for (const auto& record : logs.records())
      if (record.level == Level::Warn && record.message.starts_with("Skipp"))
        out.push_back(record.message);
    return out;
  };
  // Twelve fetches' lines fill the minute; the other forty are held back.
  EXPECT_EQ(skipped().size(), 60u);
  *minutes = 1;
  // Taken after the clock has moved on, so the fetches waited for below belong to the new minute.
  const std::size_t before = fake.fetches("101");
  *more = true;
  // Two further fetches, so the one that took the extra bad id has been followed by another.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") > before + 1; }));
  stop(adapter);
  const auto all = skipped();
  // 60 lines from the first minute, then the summary for the 40 held back, then the single new
  // warning.
  ASSERT_EQ(all.size(), 62u);
  EXPECT_EQ(all[60], "Skipped 40 more unreadable Discord messages");
  EXPECT_TRUE(all[61].starts_with("Skipping unreadable Discord message 0")) << all[61];
  // None of the hundred bad ids was delivered.
  EXPECT_NE(receiver.try_recv().first, support::RecvStatus::Item);
}

}  // namespace
}  // namespace talvoren::platform
