#include "support/record_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/shows_secret.hpp"
#include "support/secrets.hpp"
#include "support/text.hpp"

namespace talvoren::support::json {
namespace {

using talvoren::testing::shows_part_of;

// A small record with one field of each presence rule.
struct Sample {
  std::int64_t id = 0;                  // required
  std::string name;                     // empty when missing
  std::optional<std::string> nickname;  // optional
  std::optional<bool> flag;             // optional
  std::uint8_t level = 0;               // 0 to 255
};

constexpr Field<Sample> kSampleFields[] = {
    {"id", true, member<&Sample::id>},
    {"name", false, member<&Sample::name>},
    {"nickname", false, member<&Sample::nickname>},
    {"flag", false, member<&Sample::flag>},
    {"level", false, member<&Sample::level>},
};
constexpr RecordSpec<Sample> kSample{"Sample", kSampleFields};

std::expected<Sample, std::string> read_sample(std::string_view text, Secrets secrets = {}) {
  Sample sample;
  auto read_it = read(text, into(sample, kSample), secrets);
  if (!read_it) return std::unexpected(std::move(read_it.error().message));
  return sample;
}

struct Case {
  const char* json;
  const char* error;  // empty: reads
};

TEST(RecordReader, RecordsReadOrFailWithTheirText) {
  const Case cases[] = {
      {R"({"id":1,"name":"a","nickname":"n","flag":true,"level":255})", ""},
      {R"({"id":1,"nickname":null,"flag":null})", ""},
      {R"({"id":1,"Id":"x","other":{"id":[1,{"id":2,"id":3}]}})", ""},  // skipped whole
      {R"( {"id":1} )", ""},
      {R"({"id":1,"id":2})", "duplicate field `id`"},
      {R"({"name":"a"})", "missing field `id`"},
      {R"({"id":1,"name":null})", "invalid type: null, expected a string"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"id":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":1e3})", "invalid type: floating point `1e3`, expected i64"},
      {R"({"id":9223372036854775808})",
       "invalid type: integer `9223372036854775808`, expected i64"},
      {R"({"id":-9223372036854775809})",
       "invalid type: integer `-9223372036854775809`, expected i64"},
      {R"({"id":{}})", "invalid type: map, expected i64"},
      {R"({"id":1,"level":256})", "invalid value: integer `256`, expected u8"},
      {R"({"id":1,"level":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"id":1,"flag":1})", "invalid type: integer `1`, expected a boolean"},
      {R"(1)", "invalid type: integer `1`, expected struct Sample"},
      {R"([])", "invalid type: sequence, expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"({"id":1)",  // truncated
       "parse error at line 1, column 8: syntax error while parsing object - unexpected end of "
       "input; expected '}'"},
      {R"({"id":1} x)",  // trailing text
       "parse error at line 1, column 10: syntax error while parsing value - invalid literal; last "
       "read: '1} x'; expected end of input"},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read_it = read_sample(c.json);
    if (*c.error == '\0')
      EXPECT_TRUE(read_it.has_value()) << read_it.error();
    else
      EXPECT_EQ(read_it.has_value() ? "read" : read_it.error(), c.error);
  }
}

TEST(RecordReader, ReadsValuesAndPresenceRules) {
  const auto full =
      read_sample(R"({"id":-9223372036854775808,"nickname":"nick","flag":false,"level":7})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(full->id, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(full->nickname, "nick");
  EXPECT_EQ(full->flag, false);
  EXPECT_EQ(full->level, 7);
  const auto bare = read_sample(R"({"id":2})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(bare->id, 2);
  EXPECT_EQ(bare->name, "");
  EXPECT_FALSE(bare->nickname.has_value());
  EXPECT_FALSE(bare->flag.has_value());
}

// Arrays and objects by turns, `levels` deep in all.
std::string nested(int levels) {
  std::string open, close;
  for (int level = 0; level < levels; ++level) {
    open += level % 2 ? R"({"k":)" : "[";
    close.insert(0, level % 2 ? "}" : "]");
  }
  if (levels % 2 == 0) open += "0";  // the innermost is an object: give it a value
  return open + close;
}

TEST(RecordReader, NestingStopsAfterExactly128Levels) {
  std::optional<nlohmann::json> kept;
  EXPECT_TRUE(read(nested(128), into(kept)).has_value());
  const auto refused = read(nested(129), into(kept));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "recursion limit exceeded");
  // Levels that no record wants count as well, and a long run of them stops
  // at the bound rather than at the end.
  const std::string skipped = R"({"id":1,"x":)" + nested(127) + "}";
  EXPECT_TRUE(read_sample(skipped).has_value());
  const auto too_deep = read_sample(R"({"id":1,"x":)" + nested(128) + "}");
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded");
  const auto endless = read(std::string(1 << 20, '['), into(kept));
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().message, "recursion limit exceeded");
  EXPECT_EQ(endless.error().offset, 129u);
}

TEST(RecordReader, TypeErrorsCutLongStrings) {
  const auto read = read_sample(R"({"id":")" + std::string(10000, 'x') + R"("})");
  ASSERT_FALSE(read.has_value());
  EXPECT_LT(read.error().size(), 200u);
}

TEST(RecordReader, TypeErrorsCutStringsOnAWholeCharacter) {
  // "é" is the string's 64th and 65th byte, "€" its 63rd to 65th: a cut
  // after 64 bytes falls inside each.
  for (const std::string straddling : {"\xc3\xa9", "\xe2\x82\xac"}) {
    const std::string text = std::string(64 - straddling.size() + 1, 'x') + straddling + "yz";
    const auto read = read_sample(R"({"id":")" + text + R"("})");
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(is_valid_utf8(read.error())) << read.error();
    const std::string kept(64 - straddling.size() + 1, 'x');
    EXPECT_EQ(read.error(), "invalid type: string \"" + kept + "\"…, expected i64");
  }
}

TEST(RecordReader, TypeErrorsHideSecretsBeforeTheCut) {
  constexpr std::string_view kToken = "123456789:AAH-telegram_secret-part";
  const std::string_view hidden[] = {kToken, kToken.substr(10)};
  // The secret at the start, across the cut, ending just past it, and whole
  // within the shown bytes.
  for (const std::size_t lead : {0, 20, 40, 60, 5}) {
    const std::string value = std::string(lead, 'x') + std::string(kToken) + "tail";
    for (const std::string& json : {R"({"id":")" + value + R"("})", R"(")" + value + R"(")"}) {
      SCOPED_TRACE(json);
      const auto read = read_sample(json, hidden);
      ASSERT_FALSE(read.has_value());
      EXPECT_FALSE(shows_part_of(read.error(), kToken)) << read.error();
      EXPECT_TRUE(read.error().starts_with("invalid type: string \"" + std::string(lead, 'x')))
          << read.error();
    }
  }
}

// Every credential, every form a peer may echo it in, and every place
// around the 64-byte cut: the type error shows no 8 bytes in a row of what
// the string held.
TEST(RecordReader, TypeErrorsHideEveryFormOfACredentialWhereverTheCutFalls) {
  constexpr std::string_view kCredentials[] = {
      "sk-proj-Abc123_secret-key",
      "123456789:AAH-telegram_secret-part",
      "MTIzNDU2Nzg5MDEyMzQ1Njc4.GaBcDe.x9Yz-discord_third-part01",
  };
  const auto percent = [](std::string_view text) {
    std::string out;
    for (const unsigned char c : text) out += fmt::format("%{:02X}", c);
    return out;
  };
  // Escapes that the string itself holds: the JSON text escapes their
  // backslashes.
  const auto u_escaped = [](std::string_view text) {
    std::string out;
    for (const unsigned char c : text) out += fmt::format("\\\\u{:04x}", c);
    return out;
  };
  for (const std::string_view credential : kCredentials) {
    const std::vector<std::string_view> hidden = credential_secrets(credential);
    // As they stand in the JSON text, which is also how the error shows them.
    const std::string forms[] = {std::string(credential), std::string(hidden.back()),
                                 percent(credential), u_escaped(credential)};
    for (const std::string& form : forms) {
      for (std::size_t pad = 0; pad < 70; ++pad) {
        SCOPED_TRACE(::testing::Message() << form << " after " << pad << " bytes");
        const std::string json = R"({"id":")" + std::string(pad, 'p') + form + R"("})";
        const auto read_it = read_sample(json, hidden);
        ASSERT_FALSE(read_it.has_value());
        EXPECT_FALSE(shows_part_of(read_it.error(), form)) << read_it.error();
      }
    }
  }
}

TEST(RecordReader, SyntaxErrorsQuoteWholeCharacters) {
  // The parser stops in the middle of a character, or at a byte that is no
  // UTF-8; the quote ends before it.
  const std::pair<std::string, const char*> cases[] = {
      {"[\xc3\xa9]", "last read: '['"},
      {"[\"a\xff\"]", "last read: '\"a'"},
      {"[\xe2\x82\xac]", "last read: '['"},
      {"[tru\xc3\xa9]", "last read: '[tru'"},
  };
  for (const auto& [text, quote] : cases) {
    SCOPED_TRACE(text);
    std::optional<nlohmann::json> kept;
    const auto refused = read(text, into(kept));
    ASSERT_FALSE(refused.has_value());
    const std::string& message = refused.error().message;
    EXPECT_TRUE(is_valid_utf8(message)) << message;
    EXPECT_NE(message.find(quote), std::string::npos) << message;
  }
}

TEST(RecordReader, KeepsAnyValueWholeWithoutRecursing) {
  std::optional<nlohmann::json> kept;
  ASSERT_TRUE(read(R"({"b":[1,-2,2.5,18446744073709551615,"s",null,true,{}],"a":{"a":1,"a":2}})",
                   into(kept))
                  .has_value());
  EXPECT_EQ(*kept, nlohmann::json::parse(
                       R"({"a":{"a":2},"b":[1,-2,2.5,18446744073709551615,"s",null,true,{}]})"));
  ASSERT_TRUE(read("null", into(kept)).has_value());
  EXPECT_FALSE(kept.has_value());
}

}  // namespace
}  // namespace talvoren::support::json
