/*
 * Checks the readers that turn a Discord JSON list into channel or message records one element at
 * a time. Each element reaches a callback as an entry that holds the id it could read and either
 * the record or the reason it is none, while a body that is not a readable list fails the read as
 * a whole. Three helpers wrap a reader: entries collects what was handed on, handed_on turns that
 * into comparable text lines, and records keeps only the records and fails the test on any error.
 * The last test checks the JSON written for a new message.
 */
#include "platform/discord_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvoren::platform::discord {
namespace {

// Every element of a list as the adapter's reader hands it on, one line
// each: the id it names ("-" for none), then "read" or why it is no record;
// or the one line "list: " and why the list as a whole failed.
template <typename Record>
using EntryReader = std::expected<void, std::string> (*)(
    std::string_view, const std::function<void(ListEntry<Record>&&)>&, std::size_t,
    std::span<const std::string_view>);

// Collects every entry the reader hands to its callback, passing SIZE_MAX and an empty span for
// the reader's last two parameters. Entries handed on before a whole-list failure stay in the
// returned vector. The failure text is written to list_error only when the caller passes somewhere
// to put it.
template <typename Record>
std::vector<ListEntry<Record>> entries(EntryReader<Record> read, std::string_view body,
                                       std::string* list_error = nullptr) {
  std::vector<ListEntry<Record>> handed;
  auto read_it = read(body, [&](ListEntry<Record>&& entry) { handed.push_back(std::move(entry)); },
                      SIZE_MAX, {});
  if (!read_it && list_error) *list_error = read_it.error();
  return handed;
}

template <typename Record>
std::vector<std::string> handed_on(EntryReader<Record> read, std::string_view body) {
  std::string list_error;
  const auto handed = entries(read, body, &list_error);
  // A failed list yields only this line and drops any entries handed on before the failure, so a
  // case can never expect both.
  if (!list_error.empty()) return {"list: " + list_error};
  std::vector<std::string> lines;
  // An entry whose id could not be read shows "-": for {"name":"a","type":0} the line is "-:
  // missing field `id`".
  for (const auto& entry : handed)
    lines.push_back(entry.id.value_or("-") + ": " +
                    (entry.record ? std::string("read") : entry.record.error()));
  return lines;
}

// The records of a list that reads whole.
template <typename Record>
std::vector<Record> records(EntryReader<Record> read, std::string_view body) {
  std::string list_error;
  auto handed = entries(read, body, &list_error);
  EXPECT_EQ(list_error, "");
  std::vector<Record> kept;
  for (auto& entry : handed) {
    // Each failed element fails the test with its reason, yet the readable ones are still
    // returned, so the checks that follow run on whatever was read.
    EXPECT_TRUE(entry.record.has_value()) << entry.record.error();
    if (entry.record) kept.push_back(std::move(*entry.record));
  }
  return kept;
}

// One input body and the lines handed_on should give for it, in the order the elements stand.
struct ListCase {
  const char* json;
  std::vector<std::string> handed_on;
};

// The cases fix the rules for a channel. Type must be a JSON integer from 0 to 255, so 300 and -1
// are out of range, and 1.0 or 1e1 are refused as floating point even though they are whole. Id
// and name must be strings, and name may not be null. A repeated key is refused. One bad element
// leaves the good one before it read.
TEST(DiscordRecords, ChannelListsHandOnEachElementOrFailWhole) {
  const ListCase cases[] = {
      {R"([{"id":"1","name":"general","type":0,"position":3,"nsfw":false,"parent_id":null}])",
       {"1: read"}},
      {R"([{"id":"1","name":"a","type":255},{"id":"2","name":"b","type":15}])",
       {"1: read", "2: read"}},
      {R"([])", {}},
      {R"([{"id":"1","name":"a","type":300}])", {"1: invalid value: integer `300`, expected u8"}},
      {R"([{"id":"1","name":"a","type":-1}])", {"1: invalid value: integer `-1`, expected u8"}},
      {R"([{"id":"1","name":"a","type":1.0}])",
       {"1: invalid type: floating point `1.0`, expected u8"}},
      {R"([{"id":"1","name":"a","type":1e1}])",
       {"1: invalid type: floating point `1e1`, expected u8"}},
      {R"([{"id":"1","name":"a","type":"0"}])", {"1: invalid type: string \"0\", expected u8"}},
      {R"([{"id":"1","type":0}])", {"1: missing field `name`"}},
      {R"([{"name":"a","type":0}])", {"-: missing field `id`"}},
      {R"([{"id":"1","name":"a"}])", {"1: missing field `type`"}},
      {R"([{"id":1,"name":"a","type":0}])", {"-: invalid type: integer `1`, expected a string"}},
      {R"([{"id":"1","name":null,"type":0}])", {"1: invalid type: null, expected a string"}},
      {R"([{"id":"1","name":"a","type":0,"name":"b"}])", {"1: duplicate field `name`"}},
      {R"([{"id":"1","name":"a","type":0},{"id":"2","type":0}])",
       {"1: read", "2: missing field `name`"}},
      {R"({"id":"1","name":"a","type":0})", {"list: invalid type: map, expected a sequence"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(handed_on(read_channel_entries, c.json), c.handed_on);
  }
  // Keys the record does not know are passed over, even "ID", which differs from "id" only in
  // case, and a nested value under "x". The id is taken from "id" alone, giving "7".
  const auto extra =
      records(read_channel_entries, R"([{"ID":"x","id":"7","name":"news","type":5,"x":[{}]}])");
  ASSERT_EQ(extra.size(), 1u);
  EXPECT_EQ(extra[0].id, "7");
  EXPECT_EQ(extra[0].name, "news");
  EXPECT_EQ(extra[0].type, 5);
}

// For a message only id is required, but any field that is present must have the right type.
// Content or channel_id set to null is refused. An author without its own id fails the message,
// while the message keeps its id "1". Bot must be a JSON boolean, not a string or a number. A body
// cut off inside an object fails the whole list and reports the parser's line and column.
TEST(DiscordRecords, MessageListsHandOnEachElementOrFailWhole) {
  const ListCase failing[] = {
      {R"([{"id":"1","content":null}])", {"1: invalid type: null, expected a string"}},
      {R"([{"id":"1","channel_id":null}])", {"1: invalid type: null, expected a string"}},
      {R"([{"id":"1"},{"content":"no id"}])", {"1: read", "-: missing field `id`"}},
      {R"([{"id":"1","author":{"username":"x"}}])", {"1: missing field `id`"}},
      {R"([{"id":"1","author":{"id":"2","username":null}}])",
       {"1: invalid type: null, expected a string"}},
      {R"([{"id":"1","author":{"id":"2","bot":"true"}}])",
       {"1: invalid type: string \"true\", expected a boolean"}},
      {R"([{"id":"1","author":{"id":"2","bot":1}}])",
       {"1: invalid type: integer `1`, expected a boolean"}},
      {R"([{"id":"1","id":"2"}])", {"1: duplicate field `id`"}},
      {R"([{"id":"1","timestamp":5}])", {"1: invalid type: integer `5`, expected a string"}},
      {R"([{"id":"1")",
       {"list: parse error at line 1, column 11: syntax error while parsing object - "
        "unexpected end of input; expected '}'"}},
      {R"("not a list")", {"list: invalid type: string \"not a list\", expected a sequence"}},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(handed_on(read_message_entries, c.json), c.handed_on);
  }

  // A message with only an id reads: channel_id and content become empty strings, and author and
  // timestamp stay absent.
  const auto bare = records(read_message_entries, R"([{"id":"9"}])");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].id, "9");
  EXPECT_EQ(bare[0].channel_id, "");
  EXPECT_EQ(bare[0].content, "");
  EXPECT_FALSE(bare[0].author.has_value());
  EXPECT_FALSE(bare[0].timestamp.has_value());

  // Unknown keys, such as embeds and a null avatar inside the author, are passed over while the
  // named fields are filled in.
  const auto full = records(
      read_message_entries,
      R"([{"id":"9","channel_id":"5","content":"hi","timestamp":"2026-01-01T00:00:00Z",)"
      R"("embeds":[],"author":{"id":"3","username":"ann","global_name":"Ann","discriminator":"0",)"
      R"("avatar":null}}])");
  ASSERT_EQ(full.size(), 1u);
  const DiscordMessage& message = full[0];
  EXPECT_EQ(message.channel_id, "5");
  EXPECT_EQ(message.content, "hi");
  EXPECT_EQ(message.timestamp, "2026-01-01T00:00:00Z");
  ASSERT_TRUE(message.author.has_value());
  EXPECT_EQ(message.author->id, "3");
  EXPECT_EQ(message.author->username, "ann");
  EXPECT_EQ(message.author->global_name, "Ann");
  EXPECT_EQ(message.author->discriminator, "0");

  // A null author reads as no author, unlike a null content, which the failing cases refuse.
  const auto no_author = records(read_message_entries, R"([{"id":"9","author":null}])");
  ASSERT_EQ(no_author.size(), 1u);
  EXPECT_FALSE(no_author[0].author.has_value());
}

// Shows how the optional author fields read. A null global_name or bot is the same as leaving the
// key out. An empty global_name stays an empty string, distinct from none. The key must be spelled
// "bot" exactly, so "Bot" is ignored.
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
    // Each author object is placed inside a one-message list so that it is read through the
    // message reader.
    const auto messages =
        records(read_message_entries, std::string(R"([{"id":"9","author":)") + c.author + "}]");
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_TRUE(messages[0].author.has_value());
    const DiscordUser& author = *messages[0].author;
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
