// A getUpdates batch with updates that cannot be read still delivers the ones
// that can and moves the position past all of them; replies whose bodies
// misbehave are told apart as the Bot API's own exchanges need.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_bot_api.hpp"
#include "platform/telegram.hpp"
#include "support/log.hpp"

namespace talvoren::platform {
namespace {

namespace log = support::log;
using namespace std::chrono_literals;
using testing::FakeBotApi;

// long_poll of 0s makes each getUpdates come back at once. The timeout parameter lets the send
// test raise client_timeout to 60s.
TelegramOptions options_for(const std::string& root, std::chrono::milliseconds timeout = 5s) {
  TelegramOptions options;
  options.api_root = root;
  options.long_poll = 0s;
  options.client_timeout = timeout;
  options.retry_pause = 100ms;
  options.poll_grace = 500ms;
  return options;
}

// Keeps only records from the Telegram target at one level, so lines from other targets don't
// disturb the comparisons.
std::vector<std::string> messages_of(const log::CaptureSink& sink, log::Level level) {
  std::vector<std::string> out;
  for (const auto& record : sink.records())
    if (record.level == level && record.target == "talvoren_platform::telegram")
      out.push_back(record.message);
  return out;
}

TEST(TelegramBatch, UnreadableUpdatesAreSkippedAndNeverAskedForAgain) {
  // Update 5 has an id that reads, but its sender's first_name is null, so the update as a whole
  // cannot be read.
  const std::string poison_name =
      R"({"update_id":5,"message":{"message_id":1,"from":{"id":3,"first_name":null},)"
      R"("chat":{"id":9,"type":"private"},"text":"lost"}})";
  // message is a number instead of an object.
  const std::string not_a_message = R"({"update_id":7,"message":5})";
  struct Case {
    const char* name;
    std::vector<std::string> result;
    std::vector<std::string> delivered;
    std::string next_offset;
    std::vector<std::string> warnings;
  };
  // next_offset is one past the highest id the batch names, skipped updates included. Elements
  // whose update_id cannot be read do not move it: in "elements without an id" only update 4 names
  // an id, so the offset is 5.
  const Case cases[] = {
      {"poison first",
       {poison_name, FakeBotApi::text_update(6, 60, 9, "good")},
       {"good"},
       "7",
       {"Skipping unreadable Telegram update 5: invalid type: null, expected a string"}},
      {"poison last, highest id",
       {FakeBotApi::text_update(6, 60, 9, "good"), not_a_message},
       {"good"},
       "8",
       {"Skipping unreadable Telegram update 7: invalid type: integer `5`, expected struct "
        "TgMessage"}},
      {"elements without an id",
       {"0", FakeBotApi::text_update(4, 40, 9, "good"), "[]", R"({"message":{}})",
        R"({"update_id":"4"})"},
       {"good"},
       "5",
       {"Skipping unreadable Telegram update: invalid type: integer `0`, expected struct TgUpdate",
        "Skipping unreadable Telegram update: invalid type: sequence, expected struct TgUpdate",
        "Skipping unreadable Telegram update: missing field `message_id`",
        "Skipping unreadable Telegram update: invalid type: string \"4\", expected i64"}},
      // The offset after the top of the range is the top again, never a
      // wrapped negative one (which would ask for the newest updates only).
      {"the highest id there is",
       {R"({"update_id":9223372036854775807,"message":{"message_id":40,)"
        R"("chat":{"id":9,"type":"private"},"text":"top"}})"},
       {"top"},
       "9223372036854775807",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink sink;
    FakeBotApi api;
    std::string body = R"({"ok":true,"result":[)";
    // Joins the elements with commas; the first gets none because the body then still ends in '['.
    for (const auto& element : c.result) body += (body.back() == '[' ? "" : ",") + element;
    // The first poll gets this batch.
    api.script_poll({200, body + "]}"});
    TelegramPlatform adapter("t", options_for(api.root()));
    auto receiver = adapter.start();
    ASSERT_TRUE(receiver.has_value());

    std::vector<std::string> delivered;
    // Reads exactly as many deliveries as the case expects, so a missing one fails the assert
    // instead of hanging.
    for (std::size_t i = 0; i < c.delivered.size(); ++i) {
      auto [status, message] = receiver->recv_for(10s);
      ASSERT_EQ(status, support::RecvStatus::Item);
      delivered.push_back(message->text);
    }
    // The request after the batch tells where the position went.
    ASSERT_TRUE(api.wait_for_count("getUpdates", 3));
    // Waiting for three polls ensures two requests after the batch, whose offsets are checked
    // below.
    ASSERT_TRUE(adapter.shutdown().has_value());
    // The poller ends, and with it the channel, soon after the shutdown.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto status = support::RecvStatus::Item;
    while (status == support::RecvStatus::Item) status = receiver->recv_until(deadline).first;
    ASSERT_EQ(status, support::RecvStatus::Closed);

    EXPECT_EQ(delivered, c.delivered);
    const auto polls = api.requests("getUpdates");
    EXPECT_EQ(polls[1].field("offset"), c.next_offset);
    // Both later polls carry the same offset, so the position moved once, past the batch, and
    // stayed.
    EXPECT_EQ(polls[2].field("offset"), c.next_offset);
    EXPECT_EQ(messages_of(sink, log::Level::Warn), c.warnings);
    // Unreadable updates are reported at Warn only, never at Error.
    EXPECT_TRUE(messages_of(sink, log::Level::Error).empty());
  }
}

TEST(TelegramBatch, AReplyThatNamesNoUpdateStillFailsWhole) {
  log::CaptureSink sink;
  FakeBotApi api;
  // Unlike "elements without an id", no element here names an update, so nothing can be skipped
  // and the whole reply fails as a parse error.
  api.script_poll({200, R"({"ok":true,"result":[{"message":{"message_id":1}},0]})"});
  TelegramPlatform adapter("t", options_for(api.root()));
  auto batch = adapter.fetch_updates(1, 0);
  ASSERT_FALSE(batch.has_value());
  // The fetch error uses the same "Failed to send message" prefix as the send errors, followed by
  // the JSON reader's text.
  EXPECT_EQ(batch.error().display(),
            "Failed to send message: JSON parse error: missing field `update_id`");
  EXPECT_TRUE(sink.contains(log::Level::Error, "Failed to parse Telegram getUpdates response"));
}

TEST(TelegramBatch, ABodyThatStopsComingCannotBeRead) {
  log::CaptureSink sink;
  FakeBotApi api;
  api.script_poll({200, R"({"ok":true,"result":[)", false, true});
  TelegramPlatform adapter("t", options_for(api.root()));
  auto batch = adapter.fetch_updates(1, 0);
  ASSERT_FALSE(batch.has_value());
  // A body that stops partway is a Network error, not a parse error, and it logs exactly one error
  // line.
  EXPECT_EQ(batch.error().kind(), core::PlatformError::Kind::Network);
  EXPECT_EQ(messages_of(sink, log::Level::Error),
            std::vector<std::string>{"Failed to read Telegram response body"});
}

TEST(TelegramBatch, AnAcceptedMessageIsSentWhateverItsBody) {
  log::CaptureSink sink;
  FakeBotApi api;
  // 9 << 20 is 9 MiB of spaces. On a poll, a body this large fails as too big, but an accepted
  // send takes no notice of its body.
  api.script_send({200, std::string(9 << 20, ' ')});
  api.script_send({200, R"({"ok":true,"result":{)", false, true});
  api.script_send({400, "refused"});
  // A body that is waited for holds the call until the time-out, far beyond
  // what two small requests take even on a loaded machine.
  TelegramPlatform adapter("t", options_for(api.root(), 60s));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(adapter.send_message_internal("9", "huge", std::nullopt).has_value());
  EXPECT_TRUE(adapter.send_message_internal("9", "endless", std::nullopt).has_value());
  // 30s is half the 60s time-out, so the check fails if either send waited for its body.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);  // not held by the bodies
  auto refused = adapter.send_message_internal("9", "x", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  // A 400 carries its status text and the body into the error.
  EXPECT_EQ(refused.error().display(), "Failed to send message: HTTP 400 Bad Request: refused");
  // One request per call: send_message_internal does not send again as plain text after a 400,
  // unlike send.
  EXPECT_EQ(api.requests("sendMessage").size(), 3u);
}

}  // namespace
}  // namespace talvoren::platform
