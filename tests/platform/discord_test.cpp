/*
 * Tests the Discord REST polling adapter against a fake Discord server on loopback. The fixture
 * builds adapters aimed at the fake or at a dead port, starts their detached polling threads,
 * counts the cycles those threads end, and reads log records filtered to the adapter's target.
 * Once started, an adapter lists the guild's channels once and keeps some of them. Each cycle it
 * fetches every kept channel's recent messages and hands those newer than the last seen id, oldest
 * first, to a receiver. The tests pin down discovery, delivery order, the skipping of unreadable
 * data, error reporting, shutdown, backpressure, and how path ids and oversized replies are
 * refused.
 */
#include "platform/discord.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/eventually.hpp"
#include "platform/fake_discord.hpp"
#include "platform/platform.hpp"
#include "support/log.hpp"

namespace talvoren::platform {
namespace {

using namespace std::chrono_literals;
using core::PlatformError;
using support::log::Level;
using testing::DiscordReply;
using testing::FakeDiscord;

// Only records logged under this target count in lines, count and discord_messages.
constexpr std::string_view kTarget = "talvoren_platform::discord";
// Logged when no channel list is obtained, whether no guild was given or discovery failed. A guild
// whose channels are all filtered out does not log it.
constexpr const char* kNoChannels =
    "No guild channels discovered — Discord adapter will listen for no channels";
// The polling thread's last line; stop and TearDown wait for it.
constexpr const char* kStopped = "Discord polling loop stopped";

using testing::eventually;

// Builds an author object with no bot key. Id and username are spliced in unescaped, so they must
// not contain quotes or backslashes.
std::string human(std::string id = "7", std::string username = "ann") {
  return R"({"id":")" + id + R"(","username":")" + username + R"("})";
}

// Content is escaped through nlohmann::json, while author is spliced in as raw JSON, so callers
// can pass null or deliberately broken authors. The channel defaults to 101.
std::string message(const std::string& id, const std::string& content,
                    const std::string& author = human(), const std::string& channel = "101") {
  return R"({"id":")" + id + R"(","channel_id":")" + channel + R"(","author":)" + author +
         R"(,"content":)" + nlohmann::json(content).dump() + "}";
}

// Joins raw JSON items and puts a comma before each item once out holds more than "[". For
// example, {"a","b"} gives "[a,b]", and an empty vector gives "[]".
std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

// Type is written as a bare JSON number; id and name go in unescaped.
std::string channel(const std::string& id, const std::string& name, int type) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","type":)" + std::to_string(type) + "}";
}

std::string field(const support::log::Record& record, std::string_view name) {
  for (const auto& f : record.fields)
    if (f.name == name) return f.value;
  return "<none>";
}

// A port where nothing listens.
std::string dead_root() {
  std::string root;
  {
    // The server is destroyed at the end of this block, after its URL has been taken, so the port
    // it held is closed when the root is used.
    testing::LoopbackServer gone([](httplib::Server&) {});
    root = gone.url("/api/v10");
  }
  return root;
}

// Each test gets its own fake server and log capture. Every adapter made stays owned by the
// fixture until TearDown has shut it down and seen its thread end.
class DiscordAdapterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The polling threads are detached: let each end before the fake and
    // the log capture go away.
    for (auto& adapter : adapters_) (void)adapter->shutdown();
    // Waits until the stopped and channel-closed lines together reach the number of start() calls,
    // so adapters that were made but never started add nothing to wait for. Shutdown results are
    // discarded because some adapters were already stopped by the test.
    EXPECT_TRUE(eventually(
        [&] { return count(kStopped) + count("Discord receiver channel closed") >= starts_; }));
  }

  // Guild std::nullopt makes an adapter with no guild, and an empty root aims it at the fake. The
  // cycle hook captures the shared counter by value, so a thread that ends a cycle after the
  // fixture is gone still has a counter to bump. The returned reference stays valid as the vector
  // grows, since each adapter sits behind a unique_ptr.
  DiscordPlatform& make(std::optional<std::uint64_t> guild = 77, std::string root = "") {
    DiscordOptions options{root.empty() ? fake.root() : root, 10ms, 5s};
    options.on_cycle_end = [cycles = cycles_] { ++*cycles; };
    adapters_.push_back(std::make_unique<DiscordPlatform>("tok", guild, std::move(options)));
    return *adapters_.back();
  }
  // Cycles the polling threads have ended so far.
  std::size_t cycles() const { return *cycles_; }
  // Waits until the polling threads have ended `count` more cycles: what a
  // cycle would do has then been done.
  void wait_for_cycles(std::size_t count) {
    // The baseline is read at the call, so calls made one after another each wait for fresh
    // cycles.
    const std::size_t before = *cycles_;
    ASSERT_TRUE(eventually([&] { return *cycles_ >= before + count; }));
  }
  IncomingReceiver start(DiscordPlatform& adapter) {
    // Counted before starting, so that TearDown waits for this thread's closing line.
    ++starts_;
    auto receiver = adapter.start();
    EXPECT_TRUE(receiver.has_value());
    return std::move(*receiver);
  }
  void stop(DiscordPlatform& adapter) {
    // Waits for one more stopped line than before, because shutdown returning does not by itself
    // mean the detached thread has finished.
    const std::size_t before = count(kStopped);
    ASSERT_TRUE(adapter.shutdown().has_value());
    ASSERT_TRUE(eventually([&] { return count(kStopped) > before; }));
  }

  // Matches the whole message text exactly and keeps the records in the order they were captured.
  std::vector<support::log::Record> lines(std::string_view text) const {
    std::vector<support::log::Record> out;
    for (auto& record : logs.records())
      if (record.target == kTarget && record.message == text) out.push_back(record);
    return out;
  }
  std::size_t count(std::string_view text) const { return lines(text).size(); }
  std::vector<std::string> discord_messages() const {
    std::vector<std::string> out;
    for (auto& record : logs.records())
      if (record.target == kTarget) out.push_back(record.message);
    return out;
  }

  // Waits up to 10s. On a timeout or a closed receiver the test records a failure and gets an
  // empty message, so the caller's field checks fail instead of crashing.
  static IncomingMessage receive(IncomingReceiver& receiver) {
    auto [status, item] = receiver.recv_for(10s);
    EXPECT_EQ(status, support::RecvStatus::Item);
    return item.value_or(IncomingMessage{});
  }

  // Captures from trace level up, so the Debug lines the tests check are kept.
  support::log::CaptureSink logs{"trace"};
  FakeDiscord fake;

 private:
  // Declared after logs and fake, so the adapters are destroyed before both of them.
  std::vector<std::unique_ptr<DiscordPlatform>> adapters_;
  std::size_t starts_ = 0;
  // Shared with each adapter's cycle hook, which can outlive the fixture.
  std::shared_ptr<std::atomic<std::size_t>> cycles_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// When both ids are all digits they compare as numbers, so "100" is newer than "99" and a 19-digit
// id is newer than "999". Otherwise they compare as strings, so "9a" is newer than "10" because
// '9' sorts after '1'. An empty id is never newer, and a nonempty id is newer than an empty last
// seen id.
TEST(DiscordIds, NewerIdsCompareAsNumbersWhenBothAreDigits) {
  struct Case {
    const char* id;
    const char* last_seen;
    bool newer;
  };
  const Case cases[] = {
      {"130", "129", true}, {"129", "129", false}, {"128", "129", false},
      {"100", "99", true},  {"99", "100", false},  {"1000000000000000000", "999", true},
      {"abd", "abc", true}, {"abc", "abd", false}, {"ab", "abc", false},
      {"9a", "10", true},   {"", "1", false},      {"1", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_message_id(c.id, c.last_seen), c.newer) << c.id << " after " << c.last_seen;
}

// Receives the one polled message and checks each field it carries. It then sends a referenced
// reply, an unreferenced one and a typing signal, and checks every request's headers and the POST
// bodies in the order this thread sent them.
TEST_F(DiscordAdapterTest, EveryRequestCarriesTheBotHeaders) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  fake.on_messages("101", {DiscordReply{200, list({message("1", "hello")})}});
  auto& adapter = make();
  auto receiver = start(adapter);
  const IncomingMessage got = receive(receiver);
  EXPECT_EQ(got.platform, "discord");
  EXPECT_EQ(got.chat_id, "101");
  EXPECT_EQ(got.user_id, "7");
  EXPECT_EQ(got.user_name, "ann");
  EXPECT_EQ(got.text, "hello");
  EXPECT_EQ(got.message_id, "1");

  ASSERT_TRUE(adapter.send({"101", "hi", "1"}).has_value());
  ASSERT_TRUE(adapter.send({"101", "hi", std::nullopt}).has_value());
  ASSERT_TRUE(adapter.send_typing("101").has_value());
  stop(adapter);

  const auto requests = fake.requests();
  // The listing, the first fetch and three posts at least; more fetches can slip in before the
  // stop.
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].path, "/api/v10/guilds/77/channels");
  EXPECT_EQ(requests[1].path, "/api/v10/channels/101/messages?limit=5");
  std::vector<std::string> post_bodies;
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method + " " + request.path);
    auto header = [&](const std::string& name) {
      auto found = request.headers.find(name);
      return found == request.headers.end() ? std::string("<none>") : found->second;
    };
    EXPECT_EQ(header("Authorization"), "Bot tok");
    EXPECT_EQ(header("User-Agent"), "TalVoren/2.0");
    // Only POSTs carry a JSON content type.
    EXPECT_EQ(header("Content-Type"), request.method == "POST" ? "application/json" : "<none>");
    if (request.method == "POST") post_bodies.push_back(request.body);
  }
  // The typing post goes out with an empty body.
  EXPECT_EQ(post_bodies,
            (std::vector<std::string>{R"({"content":"hi","message_reference":{"message_id":"1"}})",
                                      R"({"content":"hi"})", ""}));
  // The polling thread fetches meanwhile; only this thread's posts keep their order.
  const auto last_post = std::find_if(requests.rbegin(), requests.rend(),
                                      [](const auto& request) { return request.method == "POST"; });
  ASSERT_NE(last_post, requests.rend());
  EXPECT_EQ(last_post->path, "/api/v10/channels/101/typing");
}

// With no guild the adapter requests nothing and warns once that it listens to no channel. Its
// cycles then stay silent until shutdown.
TEST_F(DiscordAdapterTest, WithoutGuildIdNothingIsRequestedAndTheTaskIdles) {
  auto& adapter = make(std::nullopt);
  auto receiver = start(adapter);
  ASSERT_TRUE(eventually([&] { return count(kNoChannels) == 1; }));
  wait_for_cycles(3);  // idle steps, in which nothing may happen
  stop(adapter);
  EXPECT_TRUE(fake.requests().empty());
  // The polling thread's warning and the starting thread's "spawned" line
  // may come in either order; the rest is ordered by what the test waits for.
  auto messages = discord_messages();
  // Five lines in all show that the three idle cycles logged nothing.
  ASSERT_EQ(messages.size(), 5u);
  // Sorting positions 1 and 2 settles their race: "Discord polling…" sorts before "No guild…",
  // which matches the expected order.
  std::sort(messages.begin() + 1, messages.begin() + 3);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Starting Discord REST polling adapter",
                                      "Discord polling loop spawned with 0 channels", kNoChannels,
                                      "Shutting down Discord adapter", kStopped}));
  EXPECT_EQ(lines(kNoChannels)[0].level, Level::Warn);
  // The thread lets go of its end just after its last line.
  EXPECT_EQ(receiver.recv_for(10s).first, support::RecvStatus::Closed);
}

// Every way discovery can fail logs its own line and then the no-channels warning, after a single
// request, and later cycles never ask again. HTTP refusals log at Warn with status and body. An
// unreadable or cut-off body, or a dead server, logs at Error with an error field.
TEST_F(DiscordAdapterTest, FailedDiscoveryIsLoggedOnceAndNeverRetried) {
  struct Case {
    const char* name;
    DiscordReply reply;
    bool dead = false;
    const char* line;
    Level level;
    std::string error;  // the `error` field, or "" to check status and body
  };
  const std::string refused_body = R"({"message": "401: Unauthorized", "code": 0})";
  const Case cases[] = {
      {"refused", DiscordReply{401, refused_body}, false, "Discord guild channels error",
       Level::Warn, ""},
      {"server error", DiscordReply{502, "<html>bad gateway</html>"}, false,
       "Discord guild channels error", Level::Warn, ""},
      {"no list", DiscordReply{200, R"({"id":"1","name":"a","type":0})"}, false,
       "Failed to parse guild channels response", Level::Error, "expected a sequence"},
      {"not json", DiscordReply{200, "<html>"}, false, "Failed to parse guild channels response",
       Level::Error, "*"},
      {"cut off", DiscordReply{200, list({channel("101", "a", 0), channel("102", "b", 0)}), true},
       false, "Failed to parse guild channels response", Level::Error, "*"},
      {"no server", DiscordReply{}, true, "Discord GET guild channels failed", Level::Error, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // kNoChannels lines pile up over the cases in this one fixture, so each case waits for one
    // more than the count before it.
    const std::size_t before = count(kNoChannels);
    fake.set_channels(c.reply);
    const std::size_t requests_before = fake.requests().size();
    auto& adapter = make(77, c.dead ? dead_root() : "");
    auto receiver = start(adapter);
    ASSERT_TRUE(eventually([&] { return count(kNoChannels) == before + 1; }));
    wait_for_cycles(3);  // none of which may ask again
    stop(adapter);
    // A dead root reaches no server, so it adds no request to the fake.
    EXPECT_EQ(fake.requests().size() - requests_before, c.dead ? 0u : 1u);
    const auto found = lines(c.line);
    ASSERT_FALSE(found.empty());
    const auto& line = found.back();
    EXPECT_EQ(line.level, c.level);
    if (c.error.empty()) {
      // The status field joins the code and its reason phrase.
      EXPECT_EQ(field(line, "status"),
                c.reply.status == 401 ? "401 Unauthorized" : "502 Bad Gateway");
      EXPECT_EQ(field(line, "body"), c.reply.body);
    } else if (c.error != "*") {
      EXPECT_NE(field(line, "error").find(c.error), std::string::npos) << field(line, "error");
    } else {
      EXPECT_NE(field(line, "error"), "<none>");
    }
    // The failure's own line comes before the WARN.
    const auto messages = discord_messages();
    const auto own = std::find(messages.rbegin(), messages.rend(), c.line);
    const auto warn = std::find(messages.rbegin(), messages.rend(), kNoChannels);
    // Offsets are counted from the end, so the line logged earlier has the larger offset.
    EXPECT_GT(own - messages.rbegin(), warn - messages.rbegin());
  }
}

// Of eight channels only types 0, 5, 13 and 15 are kept, and channels are keyed by name. Channels
// 101 and 108 are both "general", and only 108, listed later, is fetched, giving a count of 4.
TEST_F(DiscordAdapterTest, DiscoveryKeepsFourTypesKeyedByName) {
  fake.set_channels({200, list({channel("101", "general", 0), channel("102", "voice", 2),
                                channel("103", "news", 5), channel("104", "category", 4),
                                channel("105", "stage", 13), channel("106", "forum", 15),
                                channel("107", "dm", 1), channel("108", "general", 0)})});
  auto& adapter = make();
  auto receiver = start(adapter);
  // Two fetches of each show that they are polled every cycle, not once.
  ASSERT_TRUE(eventually([&] {
    return fake.fetches("103") >= 2 && fake.fetches("105") >= 2 && fake.fetches("106") >= 2 &&
           fake.fetches("108") >= 2;
  }));
  stop(adapter);
  for (const char* skipped : {"101", "102", "104", "107"})
    EXPECT_EQ(fake.fetches(skipped), 0u) << skipped;
  const auto discovered = lines("Discovered Discord guild channels");
  ASSERT_EQ(discovered.size(), 1u);
  EXPECT_EQ(discovered[0].level, Level::Info);
  EXPECT_EQ(field(discovered[0], "count"), "4");
}

// Discovery succeeds but keeps nothing. The count is 0, no warning about missing channels is
// logged, and the listing is the only request ever made.
TEST_F(DiscordAdapterTest, AGuildWithoutKeptChannelsIsNeverPolled) {
  fake.set_channels({200, list({channel("102", "voice", 2), channel("104", "category", 4)})});
  auto& adapter = make();
  auto receiver = start(adapter);
  ASSERT_TRUE(eventually([&] { return count("Discovered Discord guild channels") == 1; }));
  wait_for_cycles(3);
  stop(adapter);
  EXPECT_EQ(field(lines("Discovered Discord guild channels")[0], "count"), "0");
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(count(kNoChannels), 0u);
}

// The first fetch lists 105 down to 101, and all five arrive oldest first. The second overlaps it
// and adds only 106. Fetches after that deliver nothing more, so the receiver stays empty and the
// last seen id is "106".
TEST_F(DiscordAdapterTest, FirstFetchArrivesOldestFirstAndLaterOnlyNewMessages) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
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
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= 4; }));
  EXPECT_EQ(receiver.try_recv().first, support::RecvStatus::Empty);
  EXPECT_EQ(adapter.last_seen("101"), "106");
}

// Each case runs on its own channel. The first batch is delivered whole, oldest first, and from
// the second only ids newer than the newest of the first. Case 3 shows "1001" beating "998" as a
// number, case 4 shows letters comparing as strings, and case 5 shows that with nothing seen yet
// every id is new.
TEST_F(DiscordAdapterTest, OnlyIdsAfterTheLastSeenOneAreDelivered) {
  struct Case {
    std::vector<std::string> first, second;  // ids, newest first
    std::vector<std::string> delivered;
  };
  const std::vector<Case> cases = {
      {{"129"}, {"130", "129", "128"}, {"129", "130"}},
      {{"99"}, {"100", "99"}, {"99", "100"}},
      {{"998", "997"}, {"1001", "1000", "999", "998"}, {"997", "998", "999", "1000", "1001"}},
      {{"b"}, {"c", "b", "a"}, {"b", "c"}},
      {{}, {"5"}, {"5"}},
  };
  std::vector<std::string> channels;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Channels "100" to "104", one per case.
    const std::string id = "10" + std::to_string(i);
    channels.push_back(channel(id, "n" + id, 0));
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
  // Three fetches per channel make sure both batches were served.
  ASSERT_TRUE(eventually([&] {
    for (std::size_t i = 0; i < cases.size(); ++i)
      if (fake.fetches("10" + std::to_string(i)) < 3) return false;
    return true;
  }));
  std::map<std::string, std::vector<std::string>> delivered;
  // Drains without waiting, since every message the two batches could produce is already queued.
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
  // Three fetches mean the second batch was read and the fetch after it delivered nothing.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= 3; }));
  EXPECT_EQ(receiver.try_recv().first, support::RecvStatus::Empty);
}

// The three replies are a list cut off inside its second element, one with the fake's third
// DiscordReply field set, and a whole list. The first two each log a parse error and a Debug skip
// line, and the channel is fetched again next cycle. Message 2 is not delivered from the broken
// list, so 1 and 2 both arrive from the third reply, oldest first.
TEST_F(DiscordAdapterTest, AnUnreadableListIsFetchedAgainNextCycle) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  const std::string good = list({message("2", "b"), message("1", "a")});
  // The list breaks off inside its second element.
  const std::string broken = "[" + message("2", "b") + R"(,{"content":"no id")";
  fake.on_messages(
      "101", {DiscordReply{200, broken}, DiscordReply{200, good, true}, DiscordReply{200, good}});
  auto& adapter = make();
  auto receiver = start(adapter);
  EXPECT_EQ(receive(receiver).message_id, "1");
  EXPECT_EQ(receive(receiver).message_id, "2");
  stop(adapter);
  const auto errors = lines("Failed to parse Discord messages response");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].level, Level::Error);
  EXPECT_NE(field(errors[0], "error").find("parse error"), std::string::npos);
  const auto skips = lines("Discord poll error (skipping channel)");
  ASSERT_EQ(skips.size(), 2u);
  EXPECT_EQ(skips[0].level, Level::Debug);
  EXPECT_EQ(field(skips[0], "channel"), "101");
  // The skip line carries the error's display text, whose prefix comes from the error kind.
  EXPECT_TRUE(field(skips[0], "error").starts_with("Failed to send message: JSON parse error: "))
      << field(skips[0], "error");
  EXPECT_NE(field(skips[0], "error").find("parse error"), std::string::npos);
  EXPECT_TRUE(field(skips[1], "error").starts_with("Failed to send message: JSON parse error: "));
}

// A channel refused with 403 logs "Discord auth error", and one refused with 500 logs "Discord API
// error", each with status and body. Both also add a skip line naming the channel, in every cycle.
// The channel between them is still fetched each cycle. A channel that never fetched successfully
// has no last seen id.
TEST_F(DiscordAdapterTest, FailingChannelsAreReportedEveryCycleWhileOthersArePolled) {
  fake.set_channels(
      {200, list({channel("101", "a", 0), channel("102", "b", 0), channel("103", "c", 0)})});
  const std::string denied = R"({"message": "Missing Access", "code": 50001})";
  fake.on_messages("101", [&](std::size_t) { return DiscordReply{403, denied}; });
  fake.on_messages("102", {DiscordReply{200, list({message("1", "hi", human(), "102")})}});
  fake.on_messages("103", [](std::size_t) { return DiscordReply{500, "oops"}; });
  auto& adapter = make();
  auto receiver = start(adapter);
  EXPECT_EQ(receive(receiver).chat_id, "102");
  // Three fetches of each show the failures are reported every cycle, not just once.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= 3 && fake.fetches("103") >= 3; }));
  stop(adapter);

  const auto auth = lines("Discord auth error");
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
  EXPECT_EQ(skipped["101"][0], "Authentication failed: HTTP 403 Forbidden: " + denied);
  ASSERT_GE(skipped["103"].size(), 3u);
  EXPECT_EQ(skipped["103"][0], "Failed to send message: HTTP 500 Internal Server Error: oops");
  EXPECT_EQ(skipped.count("102"), 0u);
  EXPECT_GE(fake.fetches("102"), 3u);
  EXPECT_EQ(adapter.last_seen("101"), std::nullopt);
}

// Each case compares the adapter lines logged since its send against the single expected line, or
// against none.
TEST_F(DiscordAdapterTest, RepliesAndTypingReportTheirOutcome) {
  struct Case {
    const char* name;
    DiscordReply reply;
    bool dead = false;
    std::optional<PlatformError::Kind> kind;  // none: success
    std::string display;                      // prefix of the error's display text
    const char* line;                         // the one discord line expected, or nullptr
  };
  const Case cases[] = {
      {"accepted", DiscordReply{200, "{}"}, false, std::nullopt, "", "Discord message sent"},
      {"unauthorized", DiscordReply{401, "no"}, false, PlatformError::Kind::AuthFailed,
       "Authentication failed: HTTP 401 Unauthorized: no", nullptr},
      {"forbidden", DiscordReply{403, "no"}, false, PlatformError::Kind::AuthFailed,
       "Authentication failed: HTTP 403 Forbidden: no", nullptr},
      {"rate limited", DiscordReply{429, R"({"retry_after":1})"}, false,
       PlatformError::Kind::SendFailed,
       R"(Failed to send message: HTTP 429 Too Many Requests: {"retry_after":1})",
       "Discord sendMessage failed"},
      {"unknown status", DiscordReply{599, "x"}, false, PlatformError::Kind::SendFailed,
       "Failed to send message: HTTP 599 <unknown status code>: x", "Discord sendMessage failed"},
      {"no server", DiscordReply{}, true, PlatformError::Kind::Network,
       "Network error: ", "Discord POST message failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on_post([&](const testing::DiscordRequest&) { return c.reply; });
    auto& adapter = make(77, c.dead ? dead_root() : "");
    const std::size_t posts_before = fake.posts().size();
    const std::size_t lines_before = discord_messages().size();
    auto sent = adapter.send({"101", "héllo", "9"});
    EXPECT_EQ(fake.posts().size() - posts_before, c.dead ? 0u : 1u);  // never retried
    if (!c.kind) {
      EXPECT_TRUE(sent.has_value());
    } else {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().kind(), *c.kind);
      EXPECT_TRUE(sent.error().display().starts_with(c.display)) << sent.error().display();
    }
    // Only lines added during this case's send are compared, since earlier cases logged into the
    // same capture.
    const auto messages = discord_messages();
    const std::vector<std::string> added(messages.begin() + lines_before, messages.end());
    if (c.line) {
      ASSERT_EQ(added, std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(added.empty());
    }
  }
  // content_len is a byte count: "héllo" is five characters but six bytes.
  const auto sent = lines("Discord message sent");
  EXPECT_EQ(sent[0].level, Level::Debug);
  EXPECT_EQ(field(sent[0], "channel_id"), "101");
  EXPECT_EQ(field(sent[0], "content_len"), "6");
  const auto refused = lines("Discord sendMessage failed");
  EXPECT_EQ(refused[0].level, Level::Warn);
  EXPECT_EQ(field(refused[0], "status"), "429 Too Many Requests");
  EXPECT_EQ(field(refused[0], "body"), R"({"retry_after":1})");

  struct TypingCase {
    int status;
    bool dead;
    bool ok;
    const char* line;
  };
  // 204 succeeds silently, 403 still succeeds and logs at Debug, and a dead server returns a
  // Network error.
  const TypingCase typing[] = {
      {204, false, true, nullptr},
      {403, false, true, "Discord typing indicator non-success (ignored)"},
      {0, true, false, "Discord typing indicator failed (non-critical)"},
  };
  for (const auto& c : typing) {
    SCOPED_TRACE(c.status);
    fake.set_typing({c.status, ""});
    auto& adapter = make(77, c.dead ? dead_root() : "");
    const std::size_t lines_before = discord_messages().size();
    auto typed = adapter.send_typing("101");
    EXPECT_EQ(typed.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(typed.error().kind(), PlatformError::Kind::Network);
    }
    const auto messages = discord_messages();
    const std::vector<std::string> added(messages.begin() + lines_before, messages.end());
    if (c.line) {
      ASSERT_EQ(added, std::vector<std::string>{c.line});
    } else {
      EXPECT_TRUE(added.empty());
    }
  }
  const auto ignored = lines("Discord typing indicator non-success (ignored)");
  EXPECT_EQ(ignored[0].level, Level::Debug);
  EXPECT_EQ(field(ignored[0], "status"), "403 Forbidden");
}

// 4500 é are 4500 UTF-16 units, split into 2000, 2000 and 500 characters, which is 4000, 4000 and
// 1000 bytes.
TEST_F(DiscordAdapterTest, LongRepliesGoOutInPartsOfTwoThousandUnits) {
  auto contents = [&] {
    std::vector<std::pair<std::string, bool>> out;  // content, has a reference
    for (const auto& post : fake.posts()) {
      const auto body = nlohmann::json::parse(post.body);
      out.emplace_back(body["content"].get<std::string>(), body.contains("message_reference"));
    }
    return out;
  };
  auto& adapter = make();

  std::string long_text;
  for (int i = 0; i < 4500; ++i) long_text += "é";
  ASSERT_TRUE(adapter.send({"101", long_text, "42"}).has_value());
  auto parts = contents();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].first.size(), 4000u);  // 2,000 two-byte characters
  EXPECT_EQ(parts[1].first.size(), 4000u);
  EXPECT_EQ(parts[2].first.size(), 1000u);
  EXPECT_EQ(parts[0].first + parts[1].first + parts[2].first, long_text);
  EXPECT_TRUE(parts[0].second);
  EXPECT_FALSE(parts[1].second);
  EXPECT_FALSE(parts[2].second);
  EXPECT_EQ(nlohmann::json::parse(fake.posts()[0].body)["message_reference"]["message_id"], "42");

  // A character outside the basic plane takes two units and is never cut.
  const std::string astral = std::string(1999, 'a') + "😀b";
  ASSERT_TRUE(adapter.send({"101", astral, "43"}).has_value());
  // The three parts of the first reply are still listed, so the astral reply's parts are at
  // positions 3 and 4.
  parts = contents();
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[3].first, std::string(1999, 'a'));
  EXPECT_EQ(parts[4].first, "😀b");

  // The first refused part ends the reply with its error.
  std::atomic<int> posted = 0;
  // Only the second post is refused, so the third part is never tried and the error is returned at
  // once.
  fake.on_post([&](const testing::DiscordRequest&) {
    return ++posted == 2 ? DiscordReply{500, "down"} : DiscordReply{200, "{}"};
  });
  auto sent = adapter.send({"101", long_text, "44"});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().display(), "Failed to send message: HTTP 500 Internal Server Error: down");
  EXPECT_EQ(posted.load(), 2);
  EXPECT_EQ(count("Discord sendMessage failed"), 1u);
}

// Two channels are set up, and whichever is fetched first blocks until the test has called
// shutdown. Once released, the cycle must not fetch the other channel, so only one fetch happens
// in all.
TEST_F(DiscordAdapterTest, ShutdownMidCycleSkipsTheRemainingChannels) {
  fake.set_channels({200, list({channel("101", "a", 0), channel("102", "b", 0)})});
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first = true;
  auto blocking = [&](std::size_t) {
    // exchange lets exactly one fetch block: whichever thread gets there first.
    if (first.exchange(false)) {
      entered.set_value();
      // The wait is bounded so that a failing test still ends.
      released.wait_for(10s);
    }
    return DiscordReply{};
  };
  fake.on_messages("101", blocking);
  fake.on_messages("102", blocking);
  auto& adapter = make();
  auto receiver = start(adapter);
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(adapter.shutdown().has_value());
  // Released only after shutdown has returned, so the cycle learns of the shutdown while its first
  // fetch is still under way.
  release.set_value();
  ASSERT_TRUE(eventually([&] { return count(kStopped) == 1; }));
  EXPECT_EQ(fake.fetches("101") + fake.fetches("102"), 1u);
}

// The receiver holds 256 messages. Each fetch k returns five new ids, 5k+5 down to 5k+1. 51
// fetches fill 255 places, and the 52nd fills the last, so the polling thread waits to hand on its
// other four and fetching stops at 52 until the test takes messages. Taking 400 in order shows
// none is lost or repeated.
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
  // Shared with the fetch handler, which may still run after the test body returns.
  auto takes = std::make_shared<Takes>();
  // Every fetch shows five new messages: ids 5k+5 down to 5k+1.
  fake.on_messages("101", [takes](std::size_t fetch) {
    {
      std::lock_guard lock(takes->mutex);
      // Records how many takes had begun when this fetch was served.
      takes->at_fetch.push_back(takes->begun);
    }
    std::vector<std::string> items;
    for (std::size_t id = 5 * fetch + 5; id > 5 * fetch; --id)
      items.push_back(message(std::to_string(id), "m" + std::to_string(id)));
    return DiscordReply{200, list(items)};
  });
  auto& adapter = make();
  auto receiver = start(adapter);
  // 51 fetches fill 255 places; the 52nd fills the last and waits with the rest.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") == 52; }));

  for (int id = 1; id <= 400; ++id) {
    // Counted before the take, so a fetch that this take unblocks already sees it.
    ++takes->begun;
    const auto got = receive(receiver);
    ASSERT_EQ(got.message_id, std::to_string(id));
    ASSERT_EQ(got.text, "m" + std::to_string(id));
  }
  // Fetch n follows only once the 5n messages before it are delivered, that
  // is once the test has taken all but the 256 the channel holds.
  std::lock_guard lock(takes->mutex);
  // Message 400 is 5*79+5, so it came from fetch index 79, the 80th.
  ASSERT_GE(takes->at_fetch.size(), 80u);  // message 400 came with the 80th
  for (std::size_t fetch = 0; fetch < takes->at_fetch.size(); ++fetch)
    EXPECT_GE(takes->at_fetch[fetch] + 256, 5 * fetch) << "fetch " << fetch;
}

// The adapter's own reply comes back in the listing as message 2, from a bot author. It is not
// delivered but moves the last seen id to "2", so the human follow-up "3" is the next delivery.
TEST_F(DiscordAdapterTest, MessagesOfBotsAreNotDeliveredButMovePastTheLastSeenId) {
  fake.set_channels({200, list({channel("101", "general", 0)})});
  // Guards history, which the fetch handler, the post handler and the test thread all touch.
  std::mutex mutex;
  std::vector<std::string> history = {message("1", "question")};  // newest last
  fake.on_messages("101", [&](std::size_t) {
    std::lock_guard lock(mutex);
    // History is kept oldest first and listed newest first, like the other replies.
    return DiscordReply{200, list(std::vector<std::string>(history.rbegin(), history.rend()))};
  });
  fake.on_post([&](const testing::DiscordRequest& request) {
    const auto body = nlohmann::json::parse(request.body);
    std::lock_guard lock(mutex);
    // Each post becomes the next id: with one message in history, the reply is "2".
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
  const std::size_t after_reply = fake.fetches("101");
  // Three more fetches give the polling thread time to see the bot message and pass it by.
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= after_reply + 3; }));
  EXPECT_EQ(receiver.try_recv().first, support::RecvStatus::Empty);
  EXPECT_EQ(adapter.last_seen("101"), "2");
  {
    std::lock_guard lock(mutex);
    history.push_back(message("3", "follow-up"));
  }
  EXPECT_EQ(receive(receiver).message_id, "3");
}

// Each case's channel lists three messages, one of them unreadable, and the readable ones are
// delivered in that same cycle. An unreadable message that has an id is warned about once, and its
// id still moves the last seen id when it is the newest ("the newest one" ends at "4"). One with
// no id, or no object at all, is warned about at every fetch.
TEST_F(DiscordAdapterTest, AnUnreadableMessageIsSkippedOnceAndTheOthersAnsweredInTheSameCycle) {
  struct Case {
    const char* name;
    std::vector<std::string> listed;  // newest first
    const char* warning;              // of the first fetch only, or of each
    bool every_fetch = false;
    std::vector<std::string> delivered = {"1a", "3c"};
    std::string last_seen = "3";
  };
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
       false,
       {"1a", "3c"},
       "4"},
      {"channel id a path",
       {message("3", "c"), message("2", "b", human(), "../../../users/@me"), message("1", "a")},
       "Skipping unreadable Discord message 2: invalid channel id: expected 1 to 20 ASCII digits"},
      {"no channel id",
       {message("30", "c"), R"({"id":"20","content":"b"})", message("10", "a")},
       "Skipping unreadable Discord message 20: invalid channel id: expected 1 to 20 ASCII digits",
       false,
       {"10a", "30c"},
       "30"},
      {"no id",
       {message("3", "c"), R"({"content":"b"})", message("1", "a")},
       "Skipping unreadable Discord message: missing field `id`",
       true},
      {"no object",
       {message("3", "c"), "5", message("1", "a")},
       "Skipping unreadable Discord message: invalid type: integer `5`, expected struct "
       "DiscordMessage",
       true},
  };
  std::vector<std::string> channels;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(200 + i);
    channels.push_back(channel(id, "n" + id, 0));
    std::vector<std::string> listed;
    // The good messages name their channel; the poison ones keep what they have.
    for (std::string item : cases[i].listed) {
      // Rewrites a channel_id of "101" or "1" to this case's channel, so each poll stays on its
      // own channel. A channel_id that is a path, or is missing, stays as it is.
      for (const std::string from : {R"("channel_id":"101")", R"("channel_id":"1")"})
        if (const auto at = item.find(from); at != std::string::npos)
          item.replace(at, from.size(), R"("channel_id":")" + id + R"(")");
      listed.push_back(item);
    }
    fake.on_messages(id, [body = list(listed)](std::size_t) { return DiscordReply{200, body}; });
  }
  fake.set_channels({200, list(channels)});
  auto& adapter = make();
  auto receiver = start(adapter);
  // The first cycle has read every channel once, so all first-fetch deliveries are queued.
  ASSERT_TRUE(eventually([&] { return cycles() >= 1; }));
  std::map<std::string, std::vector<std::string>> delivered;
  while (auto item = receiver.try_recv().second)
    delivered[item->chat_id].push_back(item->message_id + item->text);
  // Three more cycles give warnings that recur a chance to repeat; with the first fetch that makes
  // at least four.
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
    if (cases[i].every_fetch) {
      EXPECT_GE(warned.size(), 4u);
    } else {
      EXPECT_EQ(warned.size(), 1u);
    }
  }
  // No request ever follows the path-like channel id.
  for (const auto& request : fake.requests())
    EXPECT_EQ(request.path.find("users"), std::string::npos) << request.path;
  // A bad element never fails the whole list.
  EXPECT_EQ(count("Failed to parse Discord messages response"), 0u);
}

// Discovery skips unreadable channel elements one by one, with a Warn for each: a null name, a
// path-like id, a missing id and a bare number. Channels 101 and 103 remain, so the count is 2 and
// only they are fetched.
TEST_F(DiscordAdapterTest, AnUnreadableChannelIsSkippedAndTheOthersPolled) {
  fake.set_channels({200, list({channel("101", "a", 0), R"({"id":"102","name":null,"type":0})",
                                channel("../../../users/@me", "b", 0), R"({"name":"c","type":0})",
                                "5", channel("103", "d", 5), channel("x", "voice", 2)})});
  auto& adapter = make();
  auto receiver = start(adapter);
  ASSERT_TRUE(eventually([&] { return fake.fetches("101") >= 2 && fake.fetches("103") >= 2; }));
  stop(adapter);
  EXPECT_EQ(field(lines("Discovered Discord guild channels")[0], "count"), "2");
  for (const char* warning : {
           "Skipping unreadable Discord channel 102: invalid type: null, expected a string",
           "Skipping unreadable Discord channel ../../../users/@me: invalid channel id: expected "
           "1 to 20 ASCII digits",
           "Skipping unreadable Discord channel: missing field `id`",
           "Skipping unreadable Discord channel: invalid type: integer `5`, expected struct "
           "GuildChannel",
       }) {
    SCOPED_TRACE(warning);
    const auto warned = lines(warning);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, Level::Warn);
  }
  // Only the listing and the two kept channels' fetches are ever requested.
  for (const auto& request : fake.requests()) {
    SCOPED_TRACE(request.path);
    EXPECT_TRUE(request.path == "/api/v10/guilds/77/channels" ||
                request.path == "/api/v10/channels/101/messages?limit=5" ||
                request.path == "/api/v10/channels/103/messages?limit=5");
  }
}

TEST_F(DiscordAdapterTest, OnlyChannelIdsOfDigitsStandInARequestPath) {
  auto& adapter = make();
  const std::string twenty(20, '9');
  const std::string refused[] = {"../../../users/@me", "", "12a", "1/typing", " 1", twenty + "9"};
  for (const std::string& id : refused) {
    SCOPED_TRACE(id);
    auto refusal = [](const auto& result) {
      return result ? std::string("accepted") : result.error().display();
    };
    const std::string expected =
        "Failed to send message: invalid channel id: expected 1 to 20 ASCII digits";
    EXPECT_EQ(refusal(adapter.send({id, "hi", "1"})), expected);
    EXPECT_EQ(refusal(adapter.send_typing(id)), expected);
    EXPECT_EQ(refusal(adapter.fetch_channel_messages(id, 5)), expected);
  }
  EXPECT_TRUE(fake.requests().empty());
  ASSERT_TRUE(adapter.send({twenty, "hi", "1"}).has_value());
  ASSERT_TRUE(adapter.send_typing(twenty).has_value());
  ASSERT_TRUE(adapter.fetch_channel_messages(twenty, 5).has_value());
  EXPECT_EQ(fake.requests().size(), 3u);
  EXPECT_TRUE(is_channel_id("0"));
  EXPECT_FALSE(is_channel_id("١٢"));
}

}  // namespace
}  // namespace talvoren::platform

namespace talvoren::platform {
namespace {

// Three channels answer with a list over the size bound, a list nested 100000 deep, and a list
// that never ends. Each fetch fails with SendFailed and a JSON parse error that names the cause,
// and each logs one parse failure.
TEST(DiscordReplies, HugeDeepAndEndlessListsFailWithoutHarm) {
  support::log::CaptureSink logs("trace");
  testing::LoopbackServer server([](httplib::Server& s) {
    // A valid list just over the bound, sent a megabyte at a time.
    s.Get("/api/v10/channels/1/messages", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         // One megabyte of spaces, built once and shared by every
                                         // call.
                                         static const std::string blanks(1 << 20, ' ');
                                         if (offset == 0) sink.write("[", 1);
                                         // offset counts the bytes already sent. Once it passes
                                         // the bound the list is closed, so the body is valid JSON
                                         // just over kMaxReplyBytes.
                                         if (offset > kMaxReplyBytes) {
                                           sink.write("]", 1);
                                           sink.done();
                                           return true;
                                         }
                                         return sink.write(blanks.data(), blanks.size());
                                       });
    });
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
                                         // The first call sends "[" alone; each later call waits
                                         // 20ms and sends one space.
                                         if (offset == 0) return sink.write("[", 1);
                                         std::this_thread::sleep_for(20ms);
                                         // Stops writing once the server stops, so shutting the
                                         // server down does not wait on this stream.
                                         return s.is_running() && sink.write(" ", 1);
                                       });
    });
  });
  // Never started, so only the fetches below make requests.
  DiscordPlatform adapter("tok", 1, DiscordOptions{server.url("/api/v10"), 10ms, 1s});
  // Huge, deep, endless.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "response body exceeds"}, {"2", "recursion limit exceeded"}, {"3", "timed out"}};
  for (const auto& [channel_id, cause] : cases) {
    SCOPED_TRACE(channel_id);
    auto messages = adapter.fetch_channel_messages(channel_id, 5);
    ASSERT_FALSE(messages.has_value());
    EXPECT_EQ(messages.error().kind(), core::PlatformError::Kind::SendFailed);
    EXPECT_TRUE(
        messages.error().display().starts_with("Failed to send message: JSON parse error: "))
        << messages.error().display();
    EXPECT_NE(messages.error().display().find(cause), std::string::npos)
        << messages.error().display();
  }
  std::size_t parse_errors = 0;
  // Counts across every target, since this test has no fixture to filter by target.
  for (const auto& record : logs.records())
    parse_errors += record.message == "Failed to parse Discord messages response";
  EXPECT_EQ(parse_errors, 3u);
}

}  // namespace
}  // namespace talvoren::platform
