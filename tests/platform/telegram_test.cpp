#include "platform/telegram.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/eventually.hpp"
#include "platform/fake_bot_api.hpp"
#include "platform/message_parts.hpp"
#include "support/log.hpp"

namespace talvoren::platform {
namespace {

namespace log = support::log;
using testing::BotRequest;
using testing::eventually;
using testing::FakeBotApi;
using namespace std::chrono_literals;

// The configured retry pause, kept short. After a failed poll, the next request must come at least
// this long afterwards.
constexpr std::chrono::milliseconds kPause = 150ms;

// long_poll keeps its default, which the first poll sends as timeout "30".
TelegramOptions options_for(const std::string& root) {
  TelegramOptions options;
  options.api_root = root;
  options.client_timeout = 5s;
  options.retry_pause = kPause;
  return options;
}

// Asks the polling thread to end and waits until it has let go of its channel.
void stop_polling(TelegramPlatform& adapter, IncomingReceiver& receiver) {
  // Anything still delivered during shutdown is dropped. Only Closed ends the loop, and TimedOut
  // fails the test.
  ASSERT_TRUE(adapter.shutdown().has_value());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    const auto status = receiver.recv_until(deadline).first;
    if (status == support::RecvStatus::Closed) return;
    ASSERT_NE(status, support::RecvStatus::TimedOut) << "the polling thread did not end";
  }
}

// Stops early on a time-out or a closed channel, so callers check the size they got.
std::vector<IncomingMessage> receive(IncomingReceiver& receiver, std::size_t count) {
  std::vector<IncomingMessage> out;
  while (out.size() < count) {
    auto [status, message] = receiver.recv_for(20s);
    if (status != support::RecvStatus::Item) break;
    out.push_back(std::move(*message));
  }
  return out;
}

// Returns the first field with that name, or nullopt when the record has none.
std::optional<std::string> field_of(const log::Record& record, std::string_view name) {
  for (const auto& field : record.fields)
    if (field.name == name) return field.value;
  return std::nullopt;
}

// Matches the exact message text, not a fragment.
std::vector<log::Record> records_of(const log::CaptureSink& sink, std::string_view message) {
  std::vector<log::Record> out;
  for (auto& record : sink.records())
    if (record.message == message) out.push_back(std::move(record));
  return out;
}

// Only the prefixes "bot" and "Bot" are kept as they are. "BOT9", "bOt9", "bo" and the empty token
// all get "bot" in front. api_root is joined to the token as is, with no slash added.
TEST(TelegramPlatform, BaseUrlPrefixesTheTokenUnlessItStartsWithBot) {
  const std::pair<const char*, const char*> cases[] = {
      {"123:ABC", "R/bot123:ABC"},
      {"bot123:ABC", "R/bot123:ABC"},
      {"Bot9", "R/Bot9"},
      {"BOT9", "R/botBOT9"},
      {"bOt9", "R/botbOt9"},
      {"bo", "R/botbo"},
      {"", "R/bot"},
  };
  for (const auto& [token, url] : cases) {
    TelegramOptions options;
    options.api_root = "R/";
    EXPECT_EQ(TelegramPlatform(token, options).base_url(), url) << token;
  }
  // Without options, the root is the public Bot API address.
  EXPECT_EQ(TelegramPlatform("1:A").base_url(), "https://api.telegram.org/bot1:A");
}

TEST(TelegramPlatform, ReplyReferencesAndParts) {
  // A reference reads when it is an optional '+' or '-' followed by decimal digits only, within
  // i64. "+-1", spaces, "0x1" and one past INT64_MAX give nullopt.
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> references[] = {
      {"42", 42},
      {"+042", 42},
      {"-7", -7},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, number] : references)
    EXPECT_EQ(parse_reply_to(text), number) << text.value_or("(absent)");

  struct Split {
    std::string text;
    std::vector<std::size_t> sizes;  // bytes per part
  };
  const std::string astral = "\xF0\x9F\x98\x80";  // two UTF-16 units
  // The limit counts UTF-16 units. 4094 'a' plus the pair make exactly 4096 units (4098 bytes), so
  // they fit, and "b" starts a new part. With 4095 'a' the pair would cross the limit, so it moves
  // whole to the second part. Empty text still gives one empty part.
  const Split splits[] = {
      {"", {0}},
      {std::string(4096, 'a'), {4096}},
      {std::string(9000, 'a'), {4096, 4096, 808}},
      {std::string(4095, 'a') + astral, {4095, 4}},  // a pair is never cut
      {std::string(4094, 'a') + astral + "b", {4098, 1}},
  };
  for (const auto& [text, sizes] : splits) {
    std::vector<std::size_t> got;
    for (auto part : split_utf16_parts(text, kTelegramMessageLimit)) got.push_back(part.size());
    EXPECT_EQ(got, sizes) << text.size();
  }
  // Two-byte characters count one unit each.
  std::string accents;
  // 5000 'é' are 5000 units, so the first part holds 4096 of them, which is 8192 bytes.
  for (int i = 0; i < 5000; ++i) accents += "\xC3\xA9";
  const auto parts = split_utf16_parts(accents, kTelegramMessageLimit);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 8192u);
}

TEST(TelegramPlatform, PollsFromTheRecordedPositionAndDeliversTextMessages) {
  log::CaptureSink sink;
  FakeBotApi api;
  // Updates are added out of order, 5, 7, 6, and they are delivered in that same order, not
  // sorted.
  api.add_text(5, 50, 77, "  hi ");
  api.add_text(7, 70, 77, "seven");
  api.add_text(6, 60, 77, "six");
  // Updates 8, 9 and 10 deliver nothing: 8 is a callback_query, 9 has no text, and 10's text is
  // whitespace only, including U+3000. Update 11 delivers its message, not its edited_message,
  // while 12's edited_channel_post is delivered.
  api.add_update(8, R"({"update_id":8,"callback_query":{"id":"q"}})");
  api.add_update(9, R"({"update_id":9,"message":{"message_id":90,"chat":{"id":1,"type":"x"}}})");
  api.add_update(10, R"({"update_id":10,"message":{"message_id":91,"text":" \n\u3000\t"}})");
  api.add_update(11, R"({"update_id":11,"message":{"message_id":110,"text":"no sender"},)"
                     R"("edited_message":{"message_id":111,"text":"edited"}})");
  api.add_update(12, R"({"update_id":12,"edited_channel_post":{"message_id":120,"text":"post",)"
                     R"("from":{"id":3,"first_name":"Ann"},"chat":{"id":-5,"type":"channel"}}})");

  TelegramPlatform adapter("123:ABC", options_for(api.root()));
  EXPECT_EQ(adapter.name(), "telegram");
  auto receiver = adapter.start();
  ASSERT_TRUE(receiver.has_value());
  const auto messages = receive(*receiver, 5);
  // The second poll shows the offset the batch left.
  ASSERT_TRUE(api.wait_for_count("getUpdates", 2));
  stop_polling(adapter, *receiver);

  ASSERT_EQ(messages.size(), 5u);
  const IncomingMessage expected[] = {
      {"telegram", "77", "1005", "user5", "  hi ", "50"},
      {"telegram", "77", "1007", "user7", "seven", "70"},
      {"telegram", "77", "1006", "user6", "six", "60"},
      {"telegram", "", "", "", "no sender", "110"},
      {"telegram", "-5", "3", "Ann", "post", "120"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messages[i].platform, expected[i].platform);
    EXPECT_EQ(messages[i].chat_id, expected[i].chat_id);
    EXPECT_EQ(messages[i].user_id, expected[i].user_id);
    EXPECT_EQ(messages[i].user_name, expected[i].user_name);
    EXPECT_EQ(messages[i].text, expected[i].text);
    EXPECT_EQ(messages[i].message_id, expected[i].message_id);
  }
  // The recorded id is the highest in the batch, even though 8 to 10 were never delivered.
  EXPECT_EQ(adapter.last_update_id(), 12);

  const auto polls = api.requests("getUpdates");
  EXPECT_EQ(polls[0].path, "/bot123:ABC/getUpdates");
  EXPECT_EQ(polls[0].fields,
            (std::vector<std::pair<std::string, std::string>>{
                {"offset", "1"}, {"timeout", "30"}, {"allowed_updates", R"(["message"])"}}));
  // 13 is the highest id, 12, plus one.
  EXPECT_EQ(polls[1].field("offset"), "13");
  EXPECT_TRUE(sink.contains(log::Level::Info, "Starting Telegram long-polling adapter"));
  EXPECT_TRUE(sink.contains(log::Level::Info, "Telegram polling loop spawned"));
  EXPECT_TRUE(sink.contains(log::Level::Info, "Shutting down Telegram adapter"));
  EXPECT_TRUE(sink.contains(log::Level::Info, "Telegram polling loop stopped"));
}

TEST(TelegramPlatform, HighestIdDecidesTheNextOffset) {
  FakeBotApi api;
  api.add_text(5, 1, 1, "a");
  api.add_text(7, 2, 1, "b");
  api.add_text(6, 3, 1, "c");
  TelegramPlatform adapter("t", options_for(api.root()));
  auto receiver = adapter.start();
  ASSERT_EQ(receive(*receiver, 3).size(), 3u);
  ASSERT_TRUE(api.wait_for_count("getUpdates", 2));
  stop_polling(adapter, *receiver);
  // 8 is one past the highest id, 7, not one past the last in order, which was 6.
  EXPECT_EQ(api.requests("getUpdates")[1].field("offset"), "8");

  // A later start goes on after the recorded updates.
  api.add_text(8, 4, 1, "d");
  // Starting again after a stop resumes from the recorded last_update_id, so updates 5 to 7 are
  // not delivered twice.
  receiver = adapter.start();
  const auto later = receive(*receiver, 1);
  stop_polling(adapter, *receiver);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].text, "d");
}

TEST(TelegramPlatform, FailedPollsLogPauseAndAskForTheSameUpdatesAgain) {
  struct Case {
    FakeBotApi::Reply reply;
    const char* line;  // the fetch's own log line
    log::Level level;
    const char* error;  // the poll-error line's text starts with it
  };
  // Each scripted failure answers the first poll only. The two text updates come on the retry, at
  // the same offset 1. The first case's body breaks off early; the second exceeds the body size
  // limit. A 502 and ok=false log at Warn, while read and parse failures log at Error.
  const Case cases[] = {
      {{200, R"({"ok":true,"result":[{"update_id":1,"message":{"message_id":1,"text":"x"}})", true},
       "Failed to read Telegram response body",
       log::Level::Error,
       "Network error: "},
      {{200, std::string(9 << 20, ' ')},
       "Failed to read Telegram response body",
       log::Level::Error,
       "Network error: response body exceeds"},
      {{502, "<html>Bad Gateway</html>"},
       "Telegram API returned non-success status",
       log::Level::Warn,
       "Failed to send message: HTTP 502 Bad Gateway: <html>Bad Gateway</html>"},
      {{200, "not json"},
       "Failed to parse Telegram getUpdates response",
       log::Level::Error,
       "Failed to send message: JSON parse error: "},
      {{200, R"({"ok":false})"},
       "Telegram API returned ok=false",
       log::Level::Warn,
       "Failed to send message: API error: "},
      // No element tells which update it is, so none can be skipped.
      {{200, R"({"ok":true,"result":[{"message":{"message_id":1,"text":"a"}},)"
             R"({"message":{"message_id":2,"text":"b"}}]})"},
       "Failed to parse Telegram getUpdates response",
       log::Level::Error,
       "Failed to send message: JSON parse error: missing field `update_id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    log::CaptureSink sink;
    FakeBotApi api;
    api.script_poll(c.reply);
    api.add_text(1, 10, 9, "first");
    api.add_text(2, 20, 9, "second");
    TelegramPlatform adapter("t", options_for(api.root()));
    auto receiver = adapter.start();
    const auto messages = receive(*receiver, 2);
    ASSERT_TRUE(api.wait_for_count("getUpdates", 3));
    stop_polling(adapter, *receiver);

    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "first");
    EXPECT_EQ(messages[1].text, "second");
    const auto polls = api.requests("getUpdates");
    EXPECT_EQ(polls[0].field("offset"), "1");
    EXPECT_EQ(polls[1].field("offset"), "1");  // the failed cycle recorded nothing
    EXPECT_EQ(polls[2].field("offset"), "3");
    // The failed cycle is followed by at least the configured pause.
    EXPECT_GE(polls[1].at - polls[0].at, kPause);
    EXPECT_TRUE(sink.contains(c.level, c.line));
    // The retry line keeps this exact text whatever the configured pause, so it is matched as is.
    const auto retry = records_of(sink, "Telegram poll error, retrying in 5s");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_EQ(retry[0].level, log::Level::Warn);
    // The error field starts with the text of the error the fetch returned.
    EXPECT_TRUE(field_of(retry[0], "error").value_or("").starts_with(c.error))
        << field_of(retry[0], "error").value_or("");
  }
}

TEST(TelegramPlatform, PollErrorFieldsAndThePause) {
  log::CaptureSink sink;
  FakeBotApi api;
  // Two failures in a row, then ordinary polls. Each failure gives its own retry line.
  api.script_poll({502, "<p>down</p>"});
  api.script_poll({200, R"({"ok":false})"});
  TelegramPlatform adapter("t", options_for(api.root()));
  auto receiver = adapter.start();
  ASSERT_TRUE(api.wait_for_count("getUpdates", 3));
  stop_polling(adapter, *receiver);

  const auto status = records_of(sink, "Telegram API returned non-success status");
  ASSERT_EQ(status.size(), 1u);
  // The status field joins the code and its reason, and the body is logged as received.
  EXPECT_EQ(field_of(status[0], "status"), "502 Bad Gateway");
  EXPECT_EQ(field_of(status[0], "body"), "<p>down</p>");
  const auto refused = records_of(sink, "Telegram API returned ok=false");
  ASSERT_EQ(refused.size(), 1u);
  // ok=false without a description logs an empty description.
  EXPECT_EQ(field_of(refused[0], "description"), "");
  const auto retry = records_of(sink, "Telegram poll error, retrying in 5s");
  ASSERT_EQ(retry.size(), 2u);
  EXPECT_EQ(field_of(retry[1], "error"), "Failed to send message: API error: ");
}

TEST(TelegramPlatform, RefusedConnectionIsANetworkErrorAndPollingGoesOn) {
  int port;
  {
    // Starts a server only to learn a free port, then ends it when the scope closes, so connecting
    // to that port is refused.
    FakeBotApi gone;
    port = std::stoi(gone.root().substr(gone.root().rfind(':') + 1));
  }
  log::CaptureSink sink;
  TelegramPlatform adapter("t", options_for("http://127.0.0.1:" + std::to_string(port) + "/"));
  const auto started = std::chrono::steady_clock::now();
  auto receiver = adapter.start();
  ASSERT_TRUE(eventually(
      [&] { return records_of(sink, "Telegram poll error, retrying in 5s").size() >= 2; }));
  // Two retries cannot happen before at least one pause has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kPause);
  stop_polling(adapter, *receiver);

  const auto failed = records_of(sink, "Telegram getUpdates request failed");
  ASSERT_GE(failed.size(), 2u);
  EXPECT_EQ(failed[0].level, log::Level::Error);
  const auto retry = records_of(sink, "Telegram poll error, retrying in 5s");
  // The retry line's error is "Network error: " followed by the request failure's own error text.
  EXPECT_EQ(field_of(retry[0], "error"), "Network error: " + field_of(failed[0], "error").value());
  EXPECT_EQ(adapter.last_update_id(), 0);
  for (const auto& record : sink.records())
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find("bott"), std::string::npos);
}

TEST(TelegramPlatform, ShutdownDuringALongPollFinishesThatCycle) {
  log::CaptureSink sink;
  FakeBotApi api(20s);  // holds each poll until an update comes
  TelegramPlatform adapter("t", options_for(api.root()));
  auto receiver = adapter.start();
  ASSERT_TRUE(api.wait_for_count("getUpdates", 1));
  // Shutdown comes while the first poll is held. That poll still finishes, its update is
  // delivered, and no further poll follows.
  ASSERT_TRUE(adapter.shutdown().has_value());
  api.add_text(1, 10, 9, "late");
  // Asks for two messages, so the call returns only once the channel closes.
  const auto messages = receive(*receiver, 2);  // ends when the thread lets go
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, "late");
  EXPECT_EQ(api.requests("getUpdates").size(), 1u);
  EXPECT_TRUE(sink.contains(log::Level::Info, "Telegram polling loop stopped"));
}

TEST(TelegramPlatform, GoneGatewayEndsPollingAtTheNextTextMessage) {
  log::CaptureSink sink;
  FakeBotApi api(20s);
  TelegramPlatform adapter("t", options_for(api.root()));
  auto receiver = adapter.start();
  ASSERT_TRUE(api.wait_for_count("getUpdates", 1));
  // Closing the receiver does not stop the poller by itself: a batch with nothing to deliver is
  // taken and the next poll follows.
  receiver->close();
  api.add_update(1, R"({"update_id":1,"callback_query":{}})");  // nothing to deliver
  ASSERT_TRUE(api.wait_for_count("getUpdates", 2));
  api.add_text(2, 20, 9, "lost");
  // Only an attempt to deliver a text message runs into the closed channel. Its update is still
  // recorded (last_update_id 2), and this path does not log "polling loop stopped".
  ASSERT_TRUE(eventually(
      [&] { return sink.contains(log::Level::Warn, "Telegram receiver channel closed"); }));
  EXPECT_EQ(adapter.last_update_id(), 2);
  EXPECT_FALSE(sink.contains("Telegram polling loop stopped"));
}

TEST(TelegramPlatform, IdlePollEndsWithTheBotApiAnswerNotATimeOut) {
  log::CaptureSink sink("info");
  FakeBotApi api(1s);  // an idle poll is answered empty after the poll time
  TelegramOptions options = options_for(api.root());
  // client_timeout equals the poll time. The idle polls must still end with the fake's empty
  // answer, logging nothing at Warn or above.
  options.long_poll = 1s;
  options.client_timeout = 1s;
  TelegramPlatform adapter("t", options);
  auto receiver = adapter.start();
  ASSERT_TRUE(api.wait_for_count("getUpdates", 3));
  stop_polling(adapter, *receiver);
  for (const auto& record : sink.records())
    EXPECT_LT(record.level, log::Level::Warn) << record.message;
  EXPECT_EQ(api.requests("getUpdates")[0].field("timeout"), "1");
  const auto polls = api.requests("getUpdates");
  // The first poll takes about 1s, so a gap under 1.5s means no retry pause came between them.
  EXPECT_LT(polls[1].at - polls[0].at, 1500ms);  // the next poll follows at once
}

TEST(TelegramPlatform, SendFieldsAndReplyReferences) {
  log::CaptureSink sink;
  FakeBotApi api;
  TelegramPlatform adapter("t", options_for(api.root()));
  ASSERT_TRUE(adapter.send_typing("77").has_value());
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"42", "42"},
      {"+042", "42"},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt}};
  for (const auto& [reply_to, sent] : cases)
    ASSERT_TRUE(adapter.send({"77", "a <b> & c", reply_to}).has_value());

  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].method, "sendChatAction");
  EXPECT_EQ(requests[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                    {"chat_id", "77"}, {"action", "typing"}}));
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i + 1].method, "sendMessage");
    // reply_to_message_id comes last, and only when the reference parses; "+042" is sent as "42".
    std::vector<std::string> names{"chat_id", "text", "parse_mode"};
    if (cases[i].second) names.push_back("reply_to_message_id");
    EXPECT_EQ(requests[i + 1].names(), names);
    EXPECT_EQ(requests[i + 1].field("text"), "a <b> & c");
    EXPECT_EQ(requests[i + 1].field("parse_mode"), "HTML");
    EXPECT_EQ(requests[i + 1].field("reply_to_message_id"), cases[i].second);
  }
  const auto sent = records_of(sink, "Telegram message sent");
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].level, log::Level::Debug);
  EXPECT_EQ(field_of(sent[0], "chat_id"), "77");
  // "a <b> & c" is 9 bytes.
  EXPECT_EQ(field_of(sent[0], "text_len"), "9");
}

TEST(TelegramPlatform, RefusedRepliesGoOutAgainAsPlainTextAndLongOnesInParts) {
  log::CaptureSink sink;
  FakeBotApi api;
  TelegramPlatform adapter("t", options_for(api.root()));

  // A 400 sends the same text again without parse_mode, keeping the reply reference. The send as a
  // whole succeeds, and the refusal is logged with its status.
  api.script_send({400, R"({"ok":false,"description":"Bad Request: can't parse entities"})"});
  ASSERT_TRUE(adapter.send({"1", "x < y", "5"}).has_value());
  auto sends = api.requests("sendMessage");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[1].names(), (std::vector<std::string>{"chat_id", "text", "reply_to_message_id"}));
  EXPECT_EQ(sends[1].field("text"), "x < y");
  const auto refused = records_of(sink, "Telegram sendMessage failed");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(field_of(refused[0], "status"), "400 Bad Request");

  ASSERT_TRUE(adapter.send({"1", std::string(9000, 'z'), "6"}).has_value());
  sends = api.requests("sendMessage");
  ASSERT_EQ(sends.size(), 5u);
  const std::size_t sizes[] = {4096, 4096, 808};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sends[2 + i].field("text").value_or("").size(), sizes[i]);
    EXPECT_EQ(sends[2 + i].field("parse_mode"), "HTML");
    // All three parts use HTML, and only the first carries the reply reference, 6.
    EXPECT_EQ(sends[2 + i].field("reply_to_message_id").has_value(), i == 0);
  }
  EXPECT_EQ(sends[2].field("reply_to_message_id"), "6");
}

TEST(TelegramPlatform, UndeliveredPartEndsTheReplyWithItsLastError) {
  FakeBotApi api;
  TelegramPlatform adapter("t", options_for(api.root()));
  // Part one is accepted. Part two gets a 400, is sent again as plain text, and gets a 400 again.
  // The reply then ends with that last error, and part three is never sent.
  api.script_send({200, "{}"});
  api.script_send({400, "bad html"});
  api.script_send({400, "bad again"});
  const auto sent = adapter.send({"1", std::string(9000, 'z'), "6"});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind(), core::PlatformError::Kind::SendFailed);
  EXPECT_EQ(sent.error().display(), "Failed to send message: HTTP 400 Bad Request: bad again");
  EXPECT_EQ(api.requests("sendMessage").size(), 3u);  // the third part never went out

  // A 403 is not retried as plain text: only a 400 leads to a second request.
  api.script_send({403, "blocked"});
  const auto forbidden = adapter.send({"1", "hi", std::nullopt});
  ASSERT_FALSE(forbidden.has_value());
  EXPECT_EQ(forbidden.error().detail(), "HTTP 403 Forbidden: blocked");
  EXPECT_EQ(api.requests("sendMessage").size(), 4u);  // only a 400 is sent again
}

TEST(TelegramPlatform, TypingIgnoresRefusalsButNotSilence) {
  log::CaptureSink sink;
  FakeBotApi api;
  // A refused typing action counts as success and is logged only at Debug.
  api.set_chat_action_status(403);
  TelegramPlatform adapter("t", options_for(api.root()));
  EXPECT_TRUE(adapter.send_typing("1").has_value());
  const auto ignored = records_of(sink, "Telegram sendChatAction non-success (ignored)");
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_EQ(ignored[0].level, log::Level::Debug);
  EXPECT_EQ(field_of(ignored[0], "status"), "403 Forbidden");

  const std::string root = api.root();
  // Port 1 is expected to refuse the connection. A network failure is returned for typing too,
  // unlike a refusal, and it logs at Debug for typing but at Error for sendMessage.
  TelegramPlatform unreachable("t", options_for("http://127.0.0.1:1/"));
  const auto typing = unreachable.send_typing("1");
  ASSERT_FALSE(typing.has_value());
  EXPECT_EQ(typing.error().kind(), core::PlatformError::Kind::Network);
  EXPECT_TRUE(sink.contains(log::Level::Debug, "Telegram sendChatAction failed (non-critical)"));
  const auto reply = unreachable.send({"1", "hi", "2"});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), core::PlatformError::Kind::Network);
  EXPECT_TRUE(sink.contains(log::Level::Error, "Telegram sendMessage request failed"));
}

}  // namespace
}  // namespace talvoren::platform
