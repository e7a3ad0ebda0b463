#include "platform/discord_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvoren::platform::discord {
namespace {

struct ChannelCase {
  const char* json;
  const char* error;  // empty: reads
};

TEST(DiscordRecords, ChannelListsReadWholeOrFail) {
  const ChannelCase cases[] = {
      {R"([{"id":"1","name":"general","type":0,"position":3,"nsfw":false,"parent_id":null}])", ""},
      {R"([{"id":"1","name":"a","type":255},{"id":"2","name":"b","type":15}])", ""},
      {R"([])", ""},
      {R"([{"id":"1","name":"a","type":300}])", "invalid value: integer `300`"},
      {R"([{"id":"1","name":"a","type":-1}])", "invalid value: integer `-1`"},
      {R"([{"id":"1","name":"a","type":1.0}])", "invalid type"},
      {R"([{"id":"1","name":"a","type":1e1}])", "invalid type"},
      {R"([{"id":"1","name":"a","type":"0"}])", "invalid type"},
      {R"([{"id":"1","type":0}])", "missing field `name`"},
      {R"([{"name":"a","type":0}])", "missing field `id`"},
      {R"([{"id":"1","name":"a"}])", "missing field `type`"},
      {R"([{"id":1,"name":"a","type":0}])", "invalid type"},
      {R"([{"id":"1","name":null,"type":0}])", "invalid type"},
      {R"([{"id":"1","name":"a","type":0,"name":"b"}])", "duplicate field `name`"},
      {R"([{"id":"1","name":"a","type":0},{"id":"2","type":0}])", "missing field `name`"},
      {R"({"id":"1","name":"a","type":0})", "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto channels = parse_guild_channels(c.json);
    if (*c.error == '\0') {
      EXPECT_TRUE(channels.has_value()) << channels.error();
    } else {
      ASSERT_FALSE(channels.has_value());
      EXPECT_NE(channels.error().find(c.error), std::string::npos) << channels.error();
    }
  }
  auto extra = parse_guild_channels(R"([{"ID":"x","id":"7","name":"news","type":5,"x":[{}]}])");
  ASSERT_TRUE(extra.has_value());
  ASSERT_EQ(extra->size(), 1u);
  EXPECT_EQ((*extra)[0].id, "7");
  EXPECT_EQ((*extra)[0].name, "news");
  EXPECT_EQ((*extra)[0].type, 5);
}

TEST(DiscordRecords, MessageListsReadWholeOrFail) {
  const ChannelCase failing[] = {
      {R"([{"id":"1","content":null}])", "invalid type"},
      {R"([{"id":"1","channel_id":null}])", "invalid type"},
      {R"([{"id":"1"},{"content":"no id"}])", "missing field `id`"},
      {R"([{"id":"1","author":{"username":"x"}}])", "missing field `id`"},
      {R"([{"id":"1","author":{"id":"2","username":null}}])", "invalid type"},
      {R"([{"id":"1","author":{"id":"2","bot":"true"}}])", "invalid type"},
      {R"([{"id":"1","author":{"id":"2","bot":1}}])", "invalid type"},
      {R"([{"id":"1","id":"2"}])", "duplicate field `id`"},
      {R"([{"id":"1","timestamp":5}])", "invalid type"},
      {R"([{"id":"1")", ""},  // cut off: any reader error
      {R"("not a list")", "invalid type"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.json);
    auto messages = parse_messages(c.json);
    ASSERT_FALSE(messages.has_value());
    EXPECT_NE(messages.error().find(c.error), std::string::npos) << messages.error();
  }

  auto bare = parse_messages(R"([{"id":"9"}])");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ((*bare)[0].id, "9");
  EXPECT_EQ((*bare)[0].channel_id, "");
  EXPECT_EQ((*bare)[0].content, "");
  EXPECT_FALSE((*bare)[0].author.has_value());
  EXPECT_FALSE((*bare)[0].timestamp.has_value());

  auto full = parse_messages(
      R"([{"id":"9","channel_id":"5","content":"hi","timestamp":"2026-01-01T00:00:00Z",)"
      R"("embeds":[],"author":{"id":"3","username":"ann","global_name":"Ann","discriminator":"0",)"
      R"("avatar":null}}])");
  ASSERT_TRUE(full.has_value());
  const DiscordMessage& message = (*full)[0];
  EXPECT_EQ(message.channel_id, "5");
  EXPECT_EQ(message.content, "hi");
  EXPECT_EQ(message.timestamp, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(message.author.has_value());
  EXPECT_EQ(message.author->id, "3");
  EXPECT_EQ(message.author->username, "ann");
  EXPECT_EQ(message.author->global_name, "Ann");
  EXPECT_EQ(message.author->discriminator, "0");

  auto no_author = parse_messages(R"([{"id":"9","author":null}])");
  ASSERT_TRUE(no_author.has_value());
  EXPECT_FALSE((*no_author)[0].author.has_value());
}

TEST(DiscordRecords, AuthorNamesAndTheBotMarker) {
  struct Case {
    const char* author;
    std::string username;
    std::optional<std::string> global_name;
    std::optional<bool> bot;
  };
  const Case cases[] = {
      {R"({"id":"1"})", "", std::nullopt, std::nullopt},
      {R"({"id":"1","username":"u","global_name":null})", "u", std::nullopt, std::nullopt},
      {R"({"id":"1","global_name":""})", "", "", std::nullopt},
      {R"({"id":"1","bot":true})", "", std::nullopt, true},
      {R"({"id":"1","bot":false})", "", std::nullopt, false},
      {R"({"id":"1","bot":null})", "", std::nullopt, std::nullopt},
      {R"({"id":"1","Bot":true})", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.author);
    auto messages = parse_messages(std::string(R"([{"id":"9","author":)") + c.author + "}]");
    ASSERT_TRUE(messages.has_value()) << messages.error();
    const DiscordUser& author = *(*messages)[0].author;
    EXPECT_EQ(author.id, "1");
    EXPECT_EQ(author.username, c.username);
    EXPECT_EQ(author.global_name, c.global_name);
    EXPECT_EQ(author.bot, c.bot);
  }
}

TEST(DiscordRecords, PayloadIsCompactWithContentFirst) {
  struct Case {
    CreateMessagePayload payload;
    const char* json;
  };
  const Case cases[] = {
      {{"hi", std::nullopt}, R"({"content":"hi"})"},
      {{"hi", MessageReference{"42"}},
       R"({"content":"hi","message_reference":{"message_id":"42"}})"},
      {{"", MessageReference{""}}, R"({"content":"","message_reference":{"message_id":""}})"},
      {{"say \"hi\"\nthen\tgo \\ é😀\x01", std::nullopt},
       "{\"content\":\"say \\\"hi\\\"\\nthen\\tgo \\\\ é😀\\u0001\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.payload), c.json);
}

}  // namespace
}  // namespace talvoren::platform::discord
