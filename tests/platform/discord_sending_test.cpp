// The Discord adapter's requests and replies: the headers every request
// carries, how a reply and the typing indicator report their outcome, long
// replies in parts, and the channel ids that may stand in a request path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/discord_fixture.hpp"

namespace talvoren::platform {
namespace {

using namespace discord_fixture;

// One channel with one message is discovered and polled. The test then sends a reply with a
// reference, one without, and a typing signal, and checks the headers of every request that
// reached the fake, including the GETs made by the polling thread.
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

  // The third field is the id being replied to. With std::nullopt the body carries no
  // message_reference, as the expected bodies below show.
  ASSERT_TRUE(adapter.send({"101", "hi", "1"}).has_value());
  ASSERT_TRUE(adapter.send({"101", "hi", std::nullopt}).has_value());
  ASSERT_TRUE(adapter.send_typing("101").has_value());
  stop(adapter);

  const auto requests = fake.requests();
  // At least the channel listing, one fetch and three posts; more fetches may have run before the
  // stop.
  ASSERT_GE(requests.size(), 5u);
  // These two are in a fixed order because channels are listed before any fetch, and receive
  // returned only after the first fetch.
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
    EXPECT_EQ(header("Content-Type"), request.method == "POST" ? "application/json" : "<none>");
    if (request.method == "POST") post_bodies.push_back(request.body);
  }
  // The typing post is sent with an empty body.
  EXPECT_EQ(post_bodies,
            (std::vector<std::string>{R"({"content":"hi","message_reference":{"message_id":"1"}})",
                                      R"({"content":"hi"})", ""}));
  // The polling thread fetches meanwhile; only this thread's posts keep their order.
  const auto last_post = std::find_if(requests.rbegin(), requests.rend(),
                                      [](const auto& request) { return request.method == "POST"; });
  ASSERT_NE(last_post, requests.rend());
  EXPECT_EQ(last_post->path, "/api/v10/channels/101/typing");
}

// The one line named, or none.
std::vector<std::string> line_or_none(const char* line) {
  // A null pointer gives an empty vector, so a case can expect that no new log line appears.
  return line ? std::vector<std::string>{line} : std::vector<std::string>{};
}

// Each case builds its own adapter, aimed at the fake or, for "no server", at a port where nothing
// listens. It sends one reply to channel 101 and checks the error kind, the start of the error's
// display text and the single adapter log line the send adds.
TEST_F(DiscordAdapterTest, RepliesAndTypingReportTheirOutcome) {
  struct Case {
    const char* name;
    DiscordReply reply;
    bool dead = false;
    std::optional<PlatformError::Kind> kind;  // none: success
    std::string display;                      // prefix of the error's display text
    const char* line;                         // the one discord line expected, or nullptr
  };
  // 401 and 403 become AuthFailed and log no adapter line. Other refusals become SendFailed with a
  // warning line. A status with no known reason phrase, such as 599, is shown as "<unknown status
  // code>".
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
    // With a dead root no request reaches the fake, so zero posts are expected.
    EXPECT_EQ(fake.posts().size() - posts_before, c.dead ? 0u : 1u);  // never retried
    if (!c.kind) {
      EXPECT_TRUE(sent.has_value());
    } else {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(sent.error().kind(), *c.kind);
      EXPECT_TRUE(sent.error().display().starts_with(c.display)) << sent.error().display();
    }
    EXPECT_EQ(discord_messages_since(lines_before), line_or_none(c.line));
  }
  // lines() collects matches across all cases, so the first one comes from "accepted". content_len
  // counts bytes: "héllo" has five characters, but é takes two bytes in UTF-8, giving 6.
  const auto sent = lines("Discord message sent");
  EXPECT_EQ(sent[0].level, Level::Debug);
  EXPECT_EQ(field(sent[0], "channel_id"), "101");
  EXPECT_EQ(field(sent[0], "content_len"), "6");
  // The first such line comes from the 429 case. Its status field joins the code and the reason
  // phrase.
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
  // A typing signal succeeds on 204 with no log line. It still succeeds on 403 and logs the status
  // as ignored. Only a network failure returns an error, of kind Network.
  const TypingCase typing[] = {
      {204, false, true, nullptr},
      {403, false, true, "Discord typing indicator non-success (ignored)"},
      {0, true, false, "Discord typing indicator failed (non-critical)"},
  };
  for (const auto& c : typing) {
    SCOPED_TRACE(c.status);
    // The status given for the dead case is never served, since no request reaches the fake.
    fake.set_typing({c.status, ""});
    auto& adapter = make(77, c.dead ? dead_root() : "");
    const std::size_t lines_before = discord_messages().size();
    auto typed = adapter.send_typing("101");
    EXPECT_EQ(typed.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(typed.error().kind(), PlatformError::Kind::Network);
    }
    EXPECT_EQ(discord_messages_since(lines_before), line_or_none(c.line));
  }
  const auto ignored = lines("Discord typing indicator non-success (ignored)");
  EXPECT_EQ(ignored[0].level, Level::Debug);
  EXPECT_EQ(field(ignored[0], "status"), "403 Forbidden");
}

// 4500 copies of é are 9000 bytes but only 4500 UTF-16 units. Parts of at most 2000 units
// therefore hold 2000, 2000 and 500 characters, which is 4000, 4000 and 1000 bytes. Only the first
// part carries the reply reference.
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
  parts = contents();
  // posts() keeps every post so far, so the three parts of the first reply come before these two.
  ASSERT_EQ(parts.size(), 5u);
  // 1999 'a' plus the emoji's two units would make 2001, so the first part ends before the emoji
  // rather than splitting its pair.
  EXPECT_EQ(parts[3].first, std::string(1999, 'a'));
  EXPECT_EQ(parts[4].first, "😀b");

  // The first refused part ends the reply with its error.
  std::atomic<int> posted = 0;
  // The second post is refused, so of the three parts only the first goes out.
  fake.on_post([&](const testing::DiscordRequest&) {
    return ++posted == 2 ? DiscordReply{500, "down"} : DiscordReply{200, "{}"};
  });
  auto sent = adapter.send({"101", long_text, "44"});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().display(), "Failed to send message: HTTP 500 Internal Server Error: down");
  // Two posts prove that the third part was never attempted after the refusal.
  EXPECT_EQ(posted.load(), 2);
  // One failure line in total, since the earlier sends in this test all succeeded.
  EXPECT_EQ(count("Discord sendMessage failed"), 1u);
}

// Each refused id is rejected by send, send_typing and fetch_channel_messages before any request
// is made: path text, empty, letters, a slash, a leading space and 21 digits. Exactly 20 digits
// pass. The adapter is never started, so the three calls below are the only requests.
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
  // Digits outside ASCII are refused even though they are digits.
  EXPECT_FALSE(is_channel_id("١٢"));
}

}  // namespace
}  // namespace talvoren::platform
