/*
 * Tests read_get_updates, which reads a getUpdates reply body. It calls a callback once for each
 * element of result with an UpdateEntry: the update_id when one could be read, and either the
 * TgUpdate or the error text. It then returns the envelope's ok, has_result and description, or an
 * error. handed_on turns both into text lines so each case can compare the whole sequence. updates
 * keeps the updates of replies whose elements are all expected to read, and the last test checks
 * single fields and which ones are present.
 */
#include "platform/telegram_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvoren::platform::telegram {
namespace {

// Wraps comma-joined element text in an envelope that reads as ok with a result.
std::string envelope(const std::string& updates) {
  return R"({"ok":true,"result":[)" + updates + "]}";
}

// What reading a reply hands on, one line per element of its result (the
// `update_id` it names, "-" for none, then "read" or why it is no update),
// then what the envelope says, or why it failed.
std::vector<std::string> handed_on(const std::string& body) {
  std::vector<std::string> lines;
  // The callback runs while the body is read, so element lines come before the envelope line, even
  // when the envelope fails afterwards.
  const auto read = read_get_updates(body, [&](UpdateEntry&& entry) {
    lines.push_back((entry.update_id ? std::to_string(*entry.update_id) : "-") + ": " +
                    (entry.update ? std::string("read") : entry.update.error()));
  });
  // "-" stands for an element with no readable update_id, for example {"update_id":"1"}, whose id
  // is a string.
  if (!read)
    lines.push_back("envelope failed: " + read.error());
  else
    lines.push_back(std::string("envelope: ") + (read->ok ? "ok" : "not ok") +
                    (read->has_result ? ", result" : "") +
                    (read->description ? ", " + *read->description : ""));
  return lines;
}

// Every update of a reply whose elements all read.
std::vector<TgUpdate> updates(const std::string& body) {
  std::vector<TgUpdate> kept;
  // Any element that fails to read fails the test, but the updates that did read are still kept.
  const auto read = read_get_updates(body, [&](UpdateEntry&& entry) {
    EXPECT_TRUE(entry.update.has_value()) << entry.update.error();
    // The entry is handed over as an rvalue, so its update can be moved out instead of copied.
    if (entry.update) kept.push_back(std::move(*entry.update));
  });
  EXPECT_TRUE(read.has_value()) << read.error();
  return kept;
}

TEST(TelegramRecords, SnippetsHandOnEachUpdateOrFailWithTheExactText) {
  struct Case {
    std::string json;
    std::vector<std::string> handed_on;
  };
  // Reused so that one case can place the same chat key twice in a message and get "duplicate
  // field `chat`".
  const std::string chat = R"("chat":{"id":5,"type":"private"})";
  const std::string ok = "envelope: ok, result";
  // An error deep inside an element still names the element's update_id ("1: missing field
  // `type`"), since that id was read. null for result and description counts as absent. An update
  // with only a callback_query still reads. An update_id of 1.5, "1" or 2^64-1 is not an id, so
  // the line starts with "-". When the envelope fails after a broken element, the envelope error
  // repeats that element's error.
  const Case cases[] = {
      {R"({"ok":true,"result":[]})", {ok}},
      {R"({"ok":true})", {"envelope: ok"}},
      {R"({"ok":false,"description":"Unauthorized","error_code":401})",
       {"envelope: not ok, Unauthorized"}},
      {R"({"ok":true,"result":null,"description":null})", {"envelope: ok"}},
      {envelope(R"({"update_id":1,"callback_query":{"id":"x"}})"), {"1: read", ok}},
      {envelope(R"({"update_id":1,"message":{"message_id":2}})"), {"1: read", ok}},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"from":{"id":3}}})"), {"1: read", ok}},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"from":null,"chat":null}})"),
       {"1: read", ok}},
      {envelope(R"({"update_id":1,"Update_id":"x","message":{"message_id":2,"Text":5}})"),
       {"1: read", ok}},
      {R"({"result":[]})", {"envelope failed: missing field `ok`"}},
      {R"({"ok":true,"ok":true})", {"envelope failed: duplicate field `ok`"}},
      {envelope(R"({"update_id":1},{"message":null})"),
       {"1: read", "-: missing field `update_id`", ok}},
      {envelope(R"({"update_id":1,"update_id":2})"), {"1: duplicate field `update_id`", ok}},
      {envelope(R"({"update_id":1,"message":{"text":"hi"}})"),
       {"1: missing field `message_id`", ok}},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"chat":{"id":5}}})"),
       {"1: missing field `type`", ok}},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"from":{"first_name":"A"}}})"),
       {"1: missing field `id`", ok}},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"from":{"id":3,"first_name":null}}})"),
       {"1: invalid type: null, expected a string", ok}},
      {envelope(R"({"update_id":"1"})"), {"-: invalid type: string \"1\", expected i64", ok}},
      {envelope(R"({"update_id":1.5})"),
       {"-: invalid type: floating point `1.5`, expected i64", ok}},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"date":1e9}})"),
       {"1: invalid type: floating point `1e9`, expected i64", ok}},
      {envelope(R"({"update_id":18446744073709551615})"),
       {"-: invalid type: integer `18446744073709551615`, expected i64", ok}},
      {envelope(R"({"update_id":1,"message":{"message_id":2,)" + chat + "," + chat + "}}"),
       {"1: duplicate field `chat`", ok}},
      // The envelope fails after a broken element: the element's error tells.
      {R"({"ok":true,"result":[{"message":1}],"ok":true})",
       {"-: invalid type: integer `1`, expected struct TgMessage",
        "envelope failed: invalid type: integer `1`, expected struct TgMessage"}},
      {R"({"ok":"true"})", {"envelope failed: invalid type: string \"true\", expected a boolean"}},
      {R"({"ok":true,"result":{}})", {"envelope failed: invalid type: map, expected a sequence"}},
      {R"([])", {"envelope failed: invalid type: sequence, expected struct TgApiResponse"}},
      {R"({"ok":true,"result":[)",
       {"envelope failed: parse error at line 1, column 22: syntax error while parsing value - "
        "unexpected end of input; expected '[', '{', or a literal"}},
      {"<html>Bad Gateway</html>",
       {"envelope failed: parse error at line 1, column 1: syntax error while parsing value - "
        "invalid literal; last read: '<'"}},
  };
  // The SCOPED_TRACE text is the case's JSON, so a failure points to the body that caused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(handed_on(c.json), c.handed_on);
  }
}

// Checks fields beyond presence. A negative message_id reads. A missing first_name reads as empty,
// while a null last_name has no value. Text keeps its surrounding spaces. edited_message reads
// beside message, and a channel_post without text or chat leaves both without a value.
TEST(TelegramRecords, FieldsAndPresence) {
  const auto read = updates(envelope(
      R"({"update_id":9,"message":{"message_id":-3,"from":{"id":7,"username":"al","last_name":null},)"
      R"("chat":{"id":-100,"type":"group","title":"T"},"text":"  hi ","date":17},)"
      R"("edited_message":{"message_id":4}},)"
      R"({"update_id":10,"channel_post":{"message_id":5,"from":{"id":8}}})"));
  ASSERT_EQ(read.size(), 2u);
  const TgUpdate& first = read[0];
  EXPECT_EQ(first.update_id, 9);
  ASSERT_TRUE(first.message.has_value());
  EXPECT_EQ(first.message->message_id, -3);
  EXPECT_EQ(first.message->from->username, "al");
  EXPECT_EQ(first.message->from->first_name, "");
  EXPECT_FALSE(first.message->from->last_name.has_value());
  EXPECT_EQ(first.message->chat->id, -100);
  EXPECT_EQ(first.message->chat->title, "T");
  EXPECT_EQ(first.message->text, "  hi ");
  EXPECT_EQ(first.message->date, 17);
  EXPECT_TRUE(first.edited_message.has_value());
  const TgUpdate& second = read[1];
  EXPECT_FALSE(second.message.has_value());
  ASSERT_TRUE(second.channel_post.has_value());
  EXPECT_FALSE(second.channel_post->text.has_value());
  EXPECT_FALSE(second.channel_post->chat.has_value());

  // A refusal with ok false and no result is a value, not an error: the callback never runs, and
  // description carries the reason.
  const auto refused = read_get_updates(R"({"ok":false,"description":"Unauthorized"})",
                                        [](UpdateEntry&&) { ADD_FAILURE() << "an update"; });
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_FALSE(refused->ok);
  EXPECT_FALSE(refused->has_result);
  EXPECT_EQ(refused->description, "Unauthorized");
}

}  // namespace
}  // namespace talvoren::platform::telegram
