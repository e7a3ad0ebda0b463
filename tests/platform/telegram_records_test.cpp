#include "platform/telegram_records.hpp"

#include <gtest/gtest.h>

namespace talvoren::platform::telegram {
namespace {

std::string envelope(const std::string& updates) {
  return R"({"ok":true,"result":[)" + updates + "]}";
}

TEST(TelegramRecords, SnippetsReadOrFailWithTheExactText) {
  struct Case {
    std::string json;
    const char* error;  // empty: reads
  };
  const std::string chat = R"("chat":{"id":5,"type":"private"})";
  const Case cases[] = {
      {R"({"ok":true,"result":[]})", ""},
      {R"({"ok":true})", ""},
      {R"({"ok":false,"description":"Unauthorized","error_code":401})", ""},
      {R"({"ok":true,"result":null,"description":null})", ""},
      {envelope(R"({"update_id":1,"callback_query":{"id":"x"}})"), ""},
      {envelope(R"({"update_id":1,"message":{"message_id":2}})"), ""},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"from":{"id":3}}})"), ""},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"from":null,"chat":null}})"), ""},
      {envelope(R"({"update_id":1,"Update_id":"x","message":{"message_id":2,"Text":5}})"), ""},
      {R"({"result":[]})", "missing field `ok`"},
      {R"({"ok":true,"ok":true})", "duplicate field `ok`"},
      {envelope(R"({"update_id":1},{"message":null})"), "missing field `update_id`"},
      {envelope(R"({"update_id":1,"update_id":2})"), "duplicate field `update_id`"},
      {envelope(R"({"update_id":1,"message":{"text":"hi"}})"), "missing field `message_id`"},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"chat":{"id":5}}})"),
       "missing field `type`"},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"from":{"first_name":"A"}}})"),
       "missing field `id`"},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"from":{"id":3,"first_name":null}}})"),
       "invalid type: null"},
      {envelope(R"({"update_id":"1"})"), "invalid type: string \"1\""},
      {envelope(R"({"update_id":1.5})"), "invalid type: floating point `1.5`"},
      {envelope(R"({"update_id":1,"message":{"message_id":2,"date":1e9}})"),
       "invalid type: floating point `1e9`"},
      {envelope(R"({"update_id":18446744073709551615})"), "invalid type: integer"},
      {envelope(R"({"update_id":1,"message":{"message_id":2,)" + chat + "," + chat + "}}"),
       "duplicate field `chat`"},
      {R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"ok":true,"result":{}})", "invalid type: map, expected a sequence"},
      {R"([])", "invalid type: sequence, expected struct TgApiResponse"},
      {R"({"ok":true,"result":[)", "parse error"},
      {"<html>Bad Gateway</html>", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = parse_get_updates(c.json);
    if (*c.error == '\0') {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      ASSERT_FALSE(read.has_value());
      if (std::string_view(c.error).starts_with("missing") ||
          std::string_view(c.error).starts_with("duplicate"))
        EXPECT_EQ(read.error(), c.error);
      else
        EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
}

TEST(TelegramRecords, FieldsAndPresence) {
  const auto read = parse_get_updates(envelope(
      R"({"update_id":9,"message":{"message_id":-3,"from":{"id":7,"username":"al","last_name":null},)"
      R"("chat":{"id":-100,"type":"group","title":"T"},"text":"  hi ","date":17},)"
      R"("edited_message":{"message_id":4}},)"
      R"({"update_id":10,"channel_post":{"message_id":5,"from":{"id":8}}})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_TRUE(read->ok);
  ASSERT_EQ(read->result->size(), 2u);
  const TgUpdate& first = (*read->result)[0];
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
  const TgUpdate& second = (*read->result)[1];
  EXPECT_FALSE(second.message.has_value());
  ASSERT_TRUE(second.channel_post.has_value());
  EXPECT_FALSE(second.channel_post->text.has_value());
  EXPECT_FALSE(second.channel_post->chat.has_value());

  const auto refused = parse_get_updates(R"({"ok":false,"description":"Unauthorized"})");
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->ok);
  EXPECT_FALSE(refused->result.has_value());
  EXPECT_EQ(refused->description, "Unauthorized");
}

}  // namespace
}  // namespace talvoren::platform::telegram
