// The Discord adapter's polling: which fetched messages are delivered, in
// which order and with which fields, and what a failing or unreadable fetch does.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/discord_fixture.hpp"

namespace talvoren::platform {
namespace {

using namespace discord_fixture;

// Only plain ASCII digits without a leading zero, sign or space count, from 1 up to 2^64 - 1.
// Arabic-Indic digits and 0 give no value.
TEST(DiscordIds, NewerIdsCompareAsNumbersWhenBothAreDigits) {
  const std::pair<const char*, std::optional<std::uint64_t>> values[] = {
      {"1", 1},
      {"129", 129},
      {"1000000000000000000", 1000000000000000000u},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"100000000000000000000", std::nullopt},
      {"0", std::nullopt},
      {"0100", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"9a", std::nullopt},
      {"abc", std::nullopt},
      {"١٢", std::nullopt},
  };
  for (const auto& [text, value] : values) EXPECT_EQ(message_id_value(text), value) << text;
  // Longer is newer among numbers, as no text comparison would have it.
  EXPECT_GT(message_id_value("100"), message_id_value("99"));
  EXPECT_GT(message_id_value("1000000000000000000"), message_id_value("999"));
}

TEST_F(DiscordAdapterTest, FirstFetchArrivesOldestFirstAndLaterOnlyNewMessages) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  // The first list holds 101 to 105, newest first. The second adds 106 and repeats 102 to 105, and
  // later fetches are empty.
  fake.on_messages(
      "101", {DiscordReply{200, list({message("105", "e"), message("104", "d"), message("103", "c"),
                                      message("102", "b"), message("101", "a")})},
              DiscordReply{200, list({message("106", "f"), message("105", "e"), message("104", "d"),
                                      message("103", "c"), message("102", "b")})}});
  auto& adapter = make();
  auto receiver = start(adapter);
  std::vector<std::string> got;
  for (int i = 0; i < 6; ++i) {
    const auto incoming = receive(receiver);
    got.push_back(incoming.message_id + incoming.text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"101a", "102b", "103c", "104d", "105e", "106f"}));
  // Four fetches are two beyond the scripted lists. The empty receiver then shows that 102 to 105
  // were not delivered a second time.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= 4; }));
  EXPECT_EQ(receiver.try_recv().first, support::RecvStatus::Empty);
  EXPECT_EQ(adapter.last_seen("101"), "106");
}

TEST_F(DiscordAdapterTest, OnlyIdsAfterTheLastSeenOneAreDelivered) {
  struct Case {
    std::vector<std::string> first, second;  // ids, newest first
    std::vector<std::string> delivered;
  };
  // Case 0 drops 128 as older than 129. Case 1 ranks 100 after 99 as a number. Case 3's letters
  // are never delivered. Case 4 starts with an empty list and later gets 5.
  const std::vector<Case> cases = {
      {{"129"}, {"130", "129", "128"}, {"129", "130"}},
      {{"99"}, {"100", "99"}, {"99", "100"}},
      {{"998", "997"}, {"1001", "1000", "999", "998"}, {"997", "998", "999", "1000", "1001"}},
      {{"b"}, {"c", "b", "a"}, {}},  // no message ids: never delivered
      {{}, {"5"}, {"5"}},
  };
  std::vector<std::string> channels;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The channel ids run from 100 to 104.
    const std::string id = "10" + std::to_string(i);
    channels.push_back(channel(id, "n" + id, 0));
    // `batch` captures `id` by reference, which is safe because it is called within the same loop
    // step.
    auto batch = [&](const std::vector<std::string>& ids) {
      std::vector<std::string> items;
      for (const auto& m : ids) items.push_back(message(m, "text " + m, human(), id));
      return DiscordReply{200, list(items)};
    };
    fake.on_messages(id, {batch(cases[i].first), batch(cases[i].second)});
  }
  fake.set_channels({200, list(channels)});
  auto& adapter = make();
  auto receiver = start(adapter);
  // Three fetches per channel covers both scripted lists and one empty list after them.
  ASSERT_TRUE(eventually([&] {
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (fake.fetches("10" + std::to_string(i)) < 3) return false;
    return true;
  }));
  std::map<std::string, std::vector<std::string>> delivered;
  while (true) {
    auto [status, item] = receiver.try_recv();
    if (status != support::RecvStatus::Item) break;
    delivered[item->chat_id].push_back(item->message_id);
  }
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(delivered["10" + std::to_string(i)], cases[i].delivered) << "case " << i;
}

TEST_F(DiscordAdapterTest, ContentIsTrimmedBlankMessagesSkippedAndNamesDerived) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  // Holds ASCII blanks plus the em space and the ideographic space, so only trimming that covers
  // Unicode whitespace leaves this message blank.
  const std::string blank = " \n\t\u2003\u3000 ";
  fake.on_messages(
      "101",
      {DiscordReply{
           200,
           list({message("12", blank),
                 message("11", "  padded \n", R"({"id":"3","username":"user","global_name":null})"),
                 R"({"id":"10","channel_id":"101","author":null,"content":"no author"})",
                 message("9", "y", R"({"id":"4","username":"u","global_name":""})"),
                 message("8", "z", R"({"id":"5","username":"u","global_name":"Zed"})"),
                 R"({"id":"7","channel_id":"101"})"})},
       DiscordReply{200, list({message("13", "next"), message("12", blank)})}});
  auto& adapter = make();
  auto receiver = start(adapter);
  struct Expected {
    std::string id, chat, user_id, user_name, text;
  };
  // 12 (blank) and 7 (no content) are absent. A null `global_name` falls back to `username`, as in
  // 11, while an empty `global_name` gives an empty name, as in 9. A null author gives empty user
  // id and name, as in 10.
  const Expected expected[] = {
      {"8", "101", "5", "Zed", "z"},      {"9", "101", "4", "", "y"},
      {"10", "101", "", "", "no author"}, {"11", "101", "3", "user", "padded"},
      {"13", "101", "7", "ann", "next"},
  };
  for (const auto& e : expected) {
    const auto got = receive(receiver);
    EXPECT_EQ(got.message_id, e.id);
    EXPECT_EQ(got.chat_id, e.chat);
    EXPECT_EQ(got.user_id, e.user_id);
    EXPECT_EQ(got.user_name, e.user_name);
    EXPECT_EQ(got.text, e.text);
  }
  // The third fetch repeats nothing, and blank 12 listed again stays undelivered.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= 3; }));
  EXPECT_EQ(receiver.try_recv().first, support::RecvStatus::Empty);
}

TEST_F(DiscordAdapterTest, AnUnreadableListIsFetchedAgainNextCycle) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  const std::string good = list({message("2", "b"), message("1", "a")});
  // The list breaks off inside its second element.
  const std::string broken = "[" + message("2", "b") + R"(,{"content":"no id")";
  // The second reply, marked `true`, also fails to parse, as the two error records counted below
  // show. Only the third list is delivered.
  fake.on_messages(
      "101", {DiscordReply{200, broken}, DiscordReply{200, good, true}, DiscordReply{200, good}});
  auto& adapter = make();
  auto receiver = start(adapter);
  // Message 1 arriving first shows that the broken list's readable message 2 was not delivered
  // from it.
  EXPECT_EQ(receive(receiver).message_id, "1");
  EXPECT_EQ(receive(receiver).message_id, "2");
  stop(adapter);
  const auto errors = lines("Failed to parse Discord messages response");
  // Each failed list gives one Error line from parsing and one Debug skip line for its channel.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].level, Level::Error);
  EXPECT_NE(field(errors[0], "error").find("parse error"), std::string::npos);
  const auto skips = lines("Discord poll error (skipping channel)");
  ASSERT_EQ(skips.size(), 2u);
  EXPECT_EQ(skips[0].level, Level::Debug);
  EXPECT_EQ(field(skips[0], "channel"), "101");
  // A parse failure is reported with the "Failed to send message" prefix, the same one the HTTP
  // 500 case below carries.
  EXPECT_TRUE(field(skips[0], "error").starts_with("Failed to send message: JSON parse error: "))
      << field(skips[0], "error");
  EXPECT_NE(field(skips[0], "error").find("parse error"), std::string::npos);
  EXPECT_TRUE(field(skips[1], "error").starts_with("Failed to send message: JSON parse error: "));
}

TEST_F(DiscordAdapterTest, FailingChannelsAreReportedEveryCycleWhileOthersArePolled) {
  // Channel 101 answers 403 on every fetch, 102 lists one message, and 103 answers 500 on every
  // fetch.
  fake.set_channels(
      {200, list({channel("101", "a", 0), channel("102", "b", 0), channel("103", "c", 0)})});
  const std::string denied = R"({"message": "Missing Access", "code": 50001})";
  fake.on_messages("101", [&](std::size_t) { return DiscordReply{403, denied}; });
  fake.on_messages("102", {DiscordReply{200, list({message("1", "hi", human(), "102")})}});
  fake.on_messages("103", [](std::size_t) { return DiscordReply{500, "oops"}; });
  auto& adapter = make();
  auto receiver = start(adapter);
  EXPECT_EQ(receive(receiver).chat_id, "102");
  // Three fetches of each failing channel show that the failures are logged and retried on every
  // cycle.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= 3 && fake.fetches("103") >= 3; }));
  stop(adapter);

  const auto auth = lines("Discord auth error");
  // `ASSERT_GE` because more fetches may run between the wait and the stop.
  ASSERT_GE(auth.size(), 3u);
  EXPECT_EQ(auth[0].level, Level::Warn);
  EXPECT_EQ(field(auth[0], "status"), "403 Forbidden");
  EXPECT_EQ(field(auth[0], "body"), denied);
  const auto api = lines("Discord API error");
  ASSERT_GE(api.size(), 3u);
  EXPECT_EQ(field(api[0], "status"), "500 Internal Server Error");

  std::map<std::string, std::vector<std::string>> skipped;
  for (const auto& line : lines("Discord poll error (skipping channel)"))
    skipped[field(line, "channel")].push_back(field(line, "error"));
  ASSERT_GE(skipped["101"].size(), 3u);
  // The skip error joins the auth prefix, the status with its reason phrase, and the reply body.
  EXPECT_EQ(skipped["101"][0], "Authentication failed: HTTP 403 Forbidden: " + denied);
  ASSERT_GE(skipped["103"].size(), 3u);
  EXPECT_EQ(skipped["103"][0], "Failed to send message: HTTP 500 Internal Server Error: oops");
  EXPECT_EQ(skipped.count("102"), 0u);
  // Channel 102 is never skipped and keeps being polled alongside the failing ones.
  EXPECT_GE(fake.fetches("102"), 3u);
  // A channel whose every fetch failed has no last-seen id.
  EXPECT_EQ(adapter.last_seen("101"), std::nullopt);
}

TEST_F(DiscordAdapterTest, ShutdownMidCycleSkipsTheRemainingChannels) {
  fake.set_channels({200, list({channel("101", "a", 0), channel("102", "b", 0)})});
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first = true;
  // Only the first fetch, on whichever channel comes first, signals and then holds for up to 10 s.
  auto blocking = [&](std::size_t) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait_for(10s);
    }
    return DiscordReply{};
  };
  fake.on_messages("101", blocking);
  fake.on_messages("102", blocking);
  auto& adapter = make();
  auto receiver = start(adapter);
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  // Shutdown is requested while that first fetch is still held.
  ASSERT_TRUE(adapter.shutdown().has_value());
  release.set_value();
  // Once released, the thread stops. The single fetch counted next shows that the other channel
  // was never fetched in that cycle.
  ASSERT_TRUE(eventually([&] { return count(kStopped) == 1; }));
  EXPECT_EQ(fake.fetches("101") + fake.fetches("102"), 1u);
}

TEST_F(DiscordAdapterTest, AFullChannelHoldsPollingBackAndLosesNothing) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  // How many messages the test has begun to take, counted before each take,
  // and that count as each fetch found it. Shared: the polling thread goes on
  // after the test body until the fixture shuts it down.
  struct Takes {
    std::atomic<std::size_t> begun = 0;
    std::mutex mutex;
    std::vector<std::size_t> at_fetch;
  };
  // Held in a `shared_ptr` because the fetch handler outlives the test body until `TearDown()`.
  auto takes = std::make_shared<Takes>();
  // Every fetch shows five new messages: ids 5k+5 down to 5k+1.
  fake.on_messages("101", [takes](std::size_t fetch) {
    {
      std::lock_guard lock(takes->mutex);
      // Records how many takes had begun when this fetch arrived.
      takes->at_fetch.push_back(takes->begun);
    }
    std::vector<std::string> items;
    // Fetch k lists 5k+5 down to 5k+1, for example 5 to 1 and then 10 to 6, so every fetch brings
    // five new ids.
    for (std::size_t id = 5 * fetch + 5; id > 5 * fetch; --id)
      items.push_back(message(std::to_string(id), "m" + std::to_string(id)));
    return DiscordReply{200, list(items)};
  });
  auto& adapter = make();
  auto receiver = start(adapter);
  // 51 fetches fill 255 places; the 52nd fills the last and waits with the rest.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") == 52; }));

  for (int id = 1; id <= 400; ++id) {
    // Incremented before each take, so a fetch that sees `begun` = b knows at most b messages have
    // left the channel.
    ++takes->begun;
    const auto got = receive(receiver);
    ASSERT_EQ(got.message_id, std::to_string(id));
    ASSERT_EQ(got.text, "m" + std::to_string(id));
  }
  // Fetch n follows only once the 5n messages before it are delivered, that
  // is once the test has taken all but the 256 the channel holds.
  std::lock_guard lock(takes->mutex);
  ASSERT_GE(takes->at_fetch.size(), 80u);  // message 400 came with the 80th
  // Fetch n must find `begun` ≥ 5n − 256. For example, fetch 60 needs at least 44 takes begun,
  // since 300 − 256 = 44.
  for (std::size_t fetch = 0; fetch < takes->at_fetch.size(); ++fetch)
    EXPECT_GE(takes->at_fetch[fetch] + 256, 5 * fetch) << "fetch " << fetch;
}

TEST_F(DiscordAdapterTest, MessagesOfBotsAreNotDeliveredButMovePastTheLastSeenId) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  std::mutex mutex;
  // The fetch handler lists `history` reversed, newest first.
  std::vector<std::string> history = {message("1", "question")};  // newest last
  fake.on_messages("101", [&](std::size_t) {
    std::lock_guard lock(mutex);
    return DiscordReply{200, list(std::vector<std::string>(history.rbegin(), history.rend()))};
  });
  fake.on_post([&](const testing::DiscordRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    std::lock_guard lock(mutex);
    // Each post becomes the next message in history, by a bot author; the reply to message 1
    // becomes message 2.
    history.push_back(message(std::to_string(history.size() + 1),
                              body["content"].get<std::string>(),
                              R"({"id":"99","username":"talvoren","bot":true})"));
    return DiscordReply{200, "{}"};
  });
  auto& adapter = make();
  auto receiver = start(adapter);
  const auto question = receive(receiver);
  EXPECT_EQ(question.text, "question");
  ASSERT_TRUE(adapter.send({question.chat_id, "an answer", question.message_id}).has_value());
  // Three more fetches list bot message 2. Nothing is delivered, yet the last-seen id moves to 2.
  const std::size_t after_reply = fake.fetches("101");
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= after_reply + 3; }));
  EXPECT_EQ(receiver.try_recv().first, support::RecvStatus::Empty);
  EXPECT_EQ(adapter.last_seen("101"), "2");
  {
    std::lock_guard lock(mutex);
    // A human message with id 3 comes through, so the bot message moved past the last-seen id
    // without holding back later ones.
    history.push_back(message("3", "follow-up"));
  }
  EXPECT_EQ(receive(receiver).message_id, "3");
}

TEST_F(DiscordAdapterTest, AnUnreadableMessageIsSkippedOnceAndTheOthersAnsweredInTheSameCycle) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;  // newest first
    const char* warning;              // once, whatever the number of fetches
    std::vector<std::string> delivered = {"1a", "3c"};
    // In "the newest one" the poison has a readable id 4, so it still becomes the last-seen id.
    std::string last_seen = "3";
  };
  // Its channel id "1" is replaced by the real channel id in the loop below.
  const std::string poison_content = R"({"id":"2","channel_id":"1","content":null})";
  const Case cases[] = {
      {"content null",
       {message("3", "c"), poison_content, message("1", "a")},
       "Skipping unreadable Discord message 2: invalid type: null, expected a string"},
      {"author id a number",
       {message("3", "c"), message("2", "b", R"({"id":7,"username":"x"})"), message("1", "a")},
       "Skipping unreadable Discord message 2: invalid type: integer `7`, expected a string"},
      {"the newest one",
       {R"({"id":"4","channel_id":"1","content":null})", message("3", "c"), message("1", "a")},
       "Skipping unreadable Discord message 4: invalid type: null, expected a string",
       {"1a", "3c"},
       "4"},
      {"channel id a path",
       {message("3", "c"), message("2", "b", human(), "../../../users/@me"), message("1", "a")},
       "Skipping unreadable Discord message 2: invalid channel id: expected 1 to 20 ASCII digits"},
      {"no id",
       {message("3", "c"), R"({"content":"b"})", message("1", "a")},
       "Skipping unreadable Discord message: missing field `id`"},
      {"no object",
       {message("3", "c"), "5", message("1", "a")},
       "Skipping unreadable Discord message: invalid type: integer `5`, expected struct "
       "DiscordMessage"},
  };
  std::vector<std::string> channels;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(200 + i);
    channels.push_back(channel(id, "n" + id, 0));
    std::vector<std::string> listed;
    // The good messages name their channel; the poison ones keep what they have.
    for (std::string item : cases[i].listed) {
      // Rewrites `message()`'s default "101" and the poison's "1" to the channel's id. The
      // path-like channel id matches neither and stays as it is.
      for (const std::string from : {R"("channel_id":"101")", R"("channel_id":"1")"})
        if (const auto at = item.find(from); at != std::string::npos)
          item.replace(at, from.size(), R"("channel_id":")" + id + R"(")");
      listed.push_back(item);
    }
    // Every fetch returns the same list, so each poison message is seen on every cycle.
    fake.on_messages(id, [body = list(listed)](std::size_t) { return DiscordReply{200, body}; });
  }
  fake.set_channels({200, list(channels)});
  auto& adapter = make();
  auto receiver = start(adapter);
  // After the first cycle every deliverable message is already in the receiver.
  ASSERT_TRUE(eventually([&] { return cycles() >= 1; }));
  std::map<std::string, std::vector<std::string>> delivered;
  while (auto item = receiver.try_recv().second)
    delivered[item->chat_id].push_back(item->message_id + item->text);
  // Three more cycles list each poison message again before the single warning is checked.
  wait_for_cycles(3);
  stop(adapter);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string id = std::to_string(200 + i);
    EXPECT_EQ(delivered[id], cases[i].delivered);
    EXPECT_EQ(adapter.last_seen(id), cases[i].last_seen);
    const auto warned = lines(cases[i].warning);
    ASSERT_FALSE(warned.empty());
    EXPECT_EQ(warned[0].level, Level::Warn);
    EXPECT_EQ(warned.size(), 1u);
  }
  // The path-like channel id never reaches a request path.
  for (const auto& request : fake.requests())
    EXPECT_EQ(request.path.find("users"), std::string::npos) << request.path;
  // An unreadable element skips only that message, never the whole list.
  EXPECT_EQ(count("Failed to parse Discord messages response"), 0u);
}

TEST(DiscordReplies, HugeDeepAndEndlessListsFailWithoutHarm) {
  support::log::CaptureSink logs("trace");
  testing::LoopbackServer server([](httplib::Server& s) {
    // A valid list just over the bound, sent a megabyte at a time.
    s.Get("/api/v10/channels/1/messages", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         // Sends a megabyte of spaces per chunk until `offset`,
                                         // the bytes already sent, passes `kMaxReplyBytes`, then
                                         // closes the list. The body stays valid JSON just past
                                         // the bound.
                                         static const std::string blanks(1 << 20, ' ');
                                         if (offset == 0) sink.write("[", 1);
                                         if (offset > kMaxReplyBytes) {
                                           sink.write("]", 1);
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(blanks.data(), blanks.size());
                                       });
    });
    // 100000 nested brackets under key `x`.
    s.Get("/api/v10/channels/2/messages", [](const httplib::Request&, httplib::Response& res) {
      // Inside a key no record wants, so that only the depth can refuse it.
      res.set_content(
          R"([{"id":"1","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}]",
          "application/json");
    });
    // Starts a list and never ends it.
    s.Get("/api/v10/channels/3/messages", [&s](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [&s](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("[", 1);
                                         std::this_thread::sleep_for(20ms);
                                         // Writes a space every 20 ms for as long as the server
                                         // runs, so the handler ends when the server stops.
                                         return s.is_running() && sink.write(" ", 1);
                                       });
    });
  });
  DiscordPlatform adapter("tok", 1, DiscordOptions{server.url("/api/v10"), 10ms, 1s});
  // Huge, deep, endless.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "response body exceeds"}, {"2", "recursion limit exceeded"}, {"3", "timed out"}};
  for (const auto& [channel_id, cause] : cases) {
    SCOPED_TRACE(channel_id);
    auto messages = adapter.fetch_channel_messages(channel_id, 5);
    ASSERT_FALSE(messages.has_value());
    // All three are reported as `SendFailed`, each with the "JSON parse error" prefix and its own
    // cause.
    EXPECT_EQ(messages.error().kind(), core::PlatformError::Kind::SendFailed);
    EXPECT_TRUE(
        messages.error().display().starts_with("Failed to send message: JSON parse error: "))
        << messages.error().display();
    EXPECT_NE(messages.error().display().find(cause), std::string::npos)
        << messages.error().display();
  }
  std::size_t parse_errors = 0;
  for (const auto& record : logs.records())
    parse_errors += record.message == "Failed to parse Discord messages response";
  // Each failed fetch logs exactly one parse-failure line.
  EXPECT_EQ(parse_errors, 3u);
}

}  // namespace
}  // namespace talvoren::platform
