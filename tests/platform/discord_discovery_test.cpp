// The Discord adapter's channel discovery: which channels a guild's list gives,
// and what a list that cannot be had or read leaves the adapter with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/discord_fixture.hpp"

namespace talvoren::platform {
namespace {

using namespace discord_fixture;

// Without a guild id, the adapter logs the no-channels warning once and never asks for a channel
// list. Its loop keeps stepping with nothing to poll, so no request reaches the server.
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
  ASSERT_EQ(messages.size(), 5u);
  std::sort(messages.begin() + 1, messages.begin() + 3);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Starting Discord REST polling adapter",
                                      "Discord polling loop spawned with 0 channels", kNoChannels,
                                      "Shutting down Discord adapter", kStopped}));
  EXPECT_EQ(lines(kNoChannels)[0].level, Level::Warn);
  // The thread lets go of its end just after its last line.
  EXPECT_EQ(receiver.recv_for(10s).first, support::RecvStatus::Closed);
}

// A discovery failure is logged with its own line, followed by the no-channels warning. Three
// further cycles must bring no second request.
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
    const std::size_t before = count(kNoChannels);
    fake.set_channels(c.reply);
    const std::size_t requests_before = fake.requests().size();
    // Cases marked dead use a root with no server behind it, so the server counts no request.
    // Every other case expects exactly one.
    auto& adapter = make(77, c.dead ? dead_root() : "");
    auto receiver = start(adapter);
    ASSERT_TRUE(eventually([&] { return count(kNoChannels) == before + 1; }));
    wait_for_cycles(3);  // none of which may ask again
    stop(adapter);
    EXPECT_EQ(fake.requests().size() - requests_before, c.dead ? 0u : 1u);
    const auto found = lines(c.line);
    ASSERT_FALSE(found.empty());
    const auto& line = found.back();
    EXPECT_EQ(line.level, c.level);
    // An empty error means the line must carry the status text and raw body. "*" only requires
    // that some error was recorded; any other value must appear within the error field.
    if (c.error.empty()) {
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
    // Both searches run from the end, so a larger distance from rbegin means earlier in the log:
    // the failure's line precedes the warning.
    EXPECT_GT(own - messages.rbegin(), warn - messages.rbegin());
  }
}

// Only types 0, 5, 13 and 15 are kept, and channels are keyed by name. The second "general" (108)
// therefore replaces 101. That leaves news, stage, forum and 108, a count of 4, while 101, voice,
// category and dm are never fetched.
TEST_F(DiscordAdapterTest, DiscoveryKeepsFourTypesKeyedByName) {
  fake.set_channels({200, list({channel("101", "general", 0), channel("102", "voice", 2),
                                channel("103", "news", 5), channel("104", "category", 4),
                                channel("105", "stage", 13), channel("106", "forum", 15),
                                channel("107", "dm", 1), channel("108", "general", 0)})});
  auto& adapter = make();
  auto receiver = start(adapter);
  // Waiting for two fetches of each kept channel shows the polling repeats rather than running
  // once.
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

// A list that parses but keeps nothing logs a count of 0 and does not give the no-channels
// warning. Only the one guild request is ever made.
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

// Entries that cannot be read are warned about one at a time: a null name, an id that is not 1 to
// 20 ASCII digits, a missing id, and a bare number. The readable entries 101 and 103 are still
// kept, giving a count of 2.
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
  // Every request is either the guild's channel list or a five-message fetch of 101 or 103. The
  // path-like id never reaches a URL.
  for (const auto& request : fake.requests()) {
    SCOPED_TRACE(request.path);
    EXPECT_TRUE(request.path == "/api/v10/guilds/77/channels" ||
                request.path == "/api/v10/channels/101/messages?limit=5" ||
                request.path == "/api/v10/channels/103/messages?limit=5");
  }
}

}  // namespace
}  // namespace talvoren::platform
