/*
 * Tests a strict JSON reader that turns text into typed records or fails with an error text.
 * read_samples parses the whole text with parse and hands the tree to read_array, which applies
 * read_sample to each element. read_sample describes a record as a table of fields plus a callback
 * that read_record calls with each known key's index in that table, and assign stores each result
 * in the record. The cases check that errors contain an expected fragment, and also cover the
 * nesting limit, very wide input, how long error texts get, and the HTTP status texts from
 * http_status_error.
 */
#include "platform/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/http_status.hpp"

namespace talvoren::platform::json {
namespace {

// A small record with one field of each presence rule.
struct Sample {
  std::int64_t id = 0;                  // required
  std::string name;                     // empty when missing
  std::optional<std::string> nickname;  // optional
  std::optional<bool> flag;             // optional
  std::int64_t level = 0;               // optional, 0 to 255
};

std::expected<Sample, std::string> read_sample(const JsonNode& value) {
  // The order of kFields is the switch order below: index 0 is id, 4 is level. The `true` on id
  // makes a record without it fail with "missing field `id`", and the other fields may be absent.
  static constexpr Field kFields[] = {{"id", true}, {"name"}, {"nickname"}, {"flag"}, {"level"}};
  Sample sample;
  // read_record calls this once for each key it knows. Unknown keys such as "Id" and "other" are
  // passed over whole, even when they hold duplicate keys of their own. A known key seen twice
  // fails the record.
  auto read = read_record(value, "Sample", kFields, [&](std::size_t index, const JsonNode& v) {
    switch (index) {
      case 0:
        return assign(sample.id, read_i64(v));
      case 1:
        return assign(sample.name, read_string(v));
      case 2:
        return assign(sample.nickname, read_optional(v, read_string));
      case 3:
        return assign(sample.flag, read_optional(v, read_bool));
      // default catches index 4. A field added to kFields needs its own case before this one, or
      // it would be read as level.
      default:
        // The bounds are inclusive and "u8" is only the name used in the error text: 255 reads,
        // while 256 and -1 fail with "invalid value: integer `256`, expected u8".
        return assign(sample.level, read_integer_in(v, 0, 255, "u8"));
    }
  });
  // The first field error ends the record, and the partly filled sample is dropped.
  if (!read) return std::unexpected(read.error());
  return sample;
}

std::expected<std::vector<Sample>, std::string> read_samples(std::string_view text) {
  auto tree = parse(text);
  // Truncated text, trailing text after the array and empty input all stop here, before any record
  // is read.
  if (!tree) return std::unexpected(tree.error());
  // read_array has no partial result: one bad element fails the whole array, as the "one bad
  // element fails all" case shows.
  return read_array(*tree, read_sample);
}

struct Case {
  const char* json;
  const char* error;  // empty: reads; otherwise the error must contain it
};

TEST(StrictJson, RecordsReadOrFailWithTheirText) {
  const Case cases[] = {
      {R"([{"id":1,"name":"a","nickname":"n","flag":true,"level":255}])", ""},
      {R"([{"id":1,"nickname":null,"flag":null}])", ""},
      {R"([{"id":1,"Id":"x","other":{"id":[1,{"id":2,"id":3}]}}])", ""},  // skipped whole
      {R"( [ ] )", ""},
      {R"([{"id":1,"id":2}])", "duplicate field `id`"},
      {R"([{"name":"a"}])", "missing field `id`"},
      {R"([{"id":1},{"name":"b"}])", "missing field `id`"},  // one bad element fails all
      {R"([{"id":1,"name":null}])", "invalid type: null, expected a string"},
      {R"([{"id":"1"}])", "invalid type: string \"1\", expected i64"},
      {R"([{"id":1.0}])", "invalid type: floating point `1.0`, expected i64"},
      {R"([{"id":1e3}])", "invalid type: floating point `1e3`, expected i64"},
      {R"([{"id":9223372036854775808}])", "invalid type: integer `9223372036854775808`"},
      {R"([{"id":-9223372036854775809}])", "expected i64"},
      {R"([{"id":1,"level":256}])", "invalid value: integer `256`, expected u8"},
      {R"([{"id":1,"level":-1}])", "invalid value: integer `-1`, expected u8"},
      {R"([{"id":1,"flag":1}])", "invalid type: integer `1`, expected a boolean"},
      {R"([1])", "invalid type: integer `1`, expected struct Sample"},
      {R"({"id":1})", "invalid type: map, expected a sequence"},
      {R"([{"id":1})", "parse error"},     // truncated
      {R"([{"id":1}] x)", "parse error"},  // trailing text
      {"", "parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_samples(c.json);
    // An empty expected error means the case must read, and the failure message prints the error
    // it got.
    if (*c.error == '\0') {
      EXPECT_TRUE(read.has_value()) << read.error();
    } else {
      ASSERT_FALSE(read.has_value());
      // Matching a fragment lets a case pin just the part of the message it cares about, such as
      // "parse error".
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
  }
}

TEST(StrictJson, ReadsValuesAndPresenceRules) {
  const auto read = read_samples(
      R"([{"id":-9223372036854775808,"nickname":"nick","flag":false,"level":7},{"id":2}])");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->size(), 2u);
  // The lowest i64 reads exactly, so negative bounds are not cut by one.
  EXPECT_EQ((*read)[0].id, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ((*read)[0].nickname, "nick");
  EXPECT_EQ((*read)[0].flag, false);
  EXPECT_EQ((*read)[0].level, 7);
  // A missing name reads as an empty string, while the optional fields stay without a value.
  EXPECT_EQ((*read)[1].name, "");
  EXPECT_FALSE((*read)[1].nickname.has_value());
  EXPECT_FALSE((*read)[1].flag.has_value());
}

TEST(StrictJson, BoundsNestingAndSurvivesHugeInput) {
  // 100000 opening brackets fail with the limit error instead of overflowing the stack. 200
  // balanced levels fail and 100 read, so the limit lies between them.
  EXPECT_EQ(parse(std::string(100000, '[')).error(), "recursion limit exceeded");
  EXPECT_EQ(parse(std::string(200, '[') + std::string(200, ']')).error(),
            "recursion limit exceeded");
  EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')).has_value());

  std::string wide = "[";
  // 200001 flat elements read, so width is not bounded the way depth is.
  for (int i = 0; i < 200000; ++i) wide += "{\"id\":1},";
  wide += "{\"id\":2}]";
  const auto read = read_samples(wide);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->size(), 200001u);
}

TEST(StrictJson, TypeErrorsCutLongStrings) {
  const auto read = read_samples(R"([{"id":")" + std::string(10000, 'x') + R"("}])");
  ASSERT_FALSE(read.has_value());
  // The 10000-character string is not echoed in full: the whole error stays under 200 characters.
  EXPECT_LT(read.error().size(), 200u);
}

TEST(HttpStatus, ReasonPhrasesOrUnknown) {
  const std::pair<int, const char*> cases[] = {
      {200, "HTTP 200 OK: body"},
      {400, "HTTP 400 Bad Request: body"},
      {403, "HTTP 403 Forbidden: body"},
      {429, "HTTP 429 Too Many Requests: body"},
      {502, "HTTP 502 Bad Gateway: body"},
      {511, "HTTP 511 Network Authentication Required: body"},
      {599, "HTTP 599 <unknown status code>: body"},
      {299, "HTTP 299 <unknown status code>: body"},
  };
  // Each text is "HTTP <code> <reason>: <body>". Codes without a known reason, such as 299 and
  // 599, get "<unknown status code>".
  for (const auto& [status, text] : cases) EXPECT_EQ(http_status_error(status, "body"), text);
  // An empty body still leaves the ": " after the reason.
  EXPECT_EQ(http_status_error(404, ""), "HTTP 404 Not Found: ");
}

}  // namespace
}  // namespace talvoren::platform::json
