/*
 * Tests parse_bounded_json, which parses JSON into a value or an error string. It refuses input
 * nested deeper than a bound: kMaxJsonNesting by default, or a depth given as a second argument.
 * The cases show that only depth is refused, not size or brackets inside strings, and that error
 * messages stay valid UTF-8.
 */
#include "support/bounded_json.hpp"

#include <gtest/gtest.h>

#include "support/text.hpp"

namespace talvoren::support {
namespace {

// Builds `levels` nested arrays, or objects with key "k" around a final 1: nested(2, '{') gives
// {"k":{"k":1}}.
std::string nested(std::size_t levels, char open = '[', std::string_view inner = "") {
  const char close = open == '[' ? ']' : '}';
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open == '[' ? "[" : "{\"k\":";
  text.append(inner);
  if (open == '{') text.append("1");
  text.append(levels, close);
  return text;
}

TEST(BoundedJson, RefusesNestingPastTheBoundAndNothingElse) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parses
  };
  // Deep and unclosed inputs fail with the depth error rather than a syntax error.
  const std::vector<Case> cases = {
      {"arrays at the bound", nested(kMaxJsonNesting), ""},
      {"objects at the bound", nested(kMaxJsonNesting, '{'), ""},
      {"one level past", nested(kMaxJsonNesting + 1), "recursion limit exceeded"},
      {"objects past", nested(kMaxJsonNesting + 1, '{'), "recursion limit exceeded"},
      {"a million levels", nested(1'000'000), "recursion limit exceeded"},
      {"never closed", std::string(1'000'000, '['), "recursion limit exceeded"},
      {"brackets inside a string", "[\"" + std::string(1000, '[') + "\"]", ""},
      {"truncated", "{\"a\":[1,", "syntax error"},
      {"not JSON", "bad", "syntax error"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bounded_json(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.name << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_NE(parsed.error().find(c.error), std::string::npos)
          << c.name << ": " << parsed.error();
    }
  }
  // A bound of 2 refuses three levels with the bare message.
  const auto shallow_bound = parse_bounded_json(nested(3), 2);
  ASSERT_FALSE(shallow_bound.has_value());
  EXPECT_EQ(shallow_bound.error(), "recursion limit exceeded");
  EXPECT_EQ(parse_bounded_json(R"({"a":[1,{"b":null}]})")->dump(), R"({"a":[1,{"b":null}]})");
}

TEST(BoundedJson, ItsMessageEndsOnAWholeCharacter) {
  // The parser stops after the first byte of a character it cannot take.
  const std::pair<std::string, std::string> cases[] = {
      {"[1, \xc3\xa9]", "last read: '1, '"},
      {"{\"a\": \xe2\x82\xac}", "last read: '\"a\": '"},
      {"[\"\xc3\xa9\", x]", "last read: '\"\xc3\xa9\", x'"},
  };
  // The excerpt after "last read:" drops the lone lead byte where parsing stopped, while a whole é
  // read before the error stays.
  for (const auto& [text, end] : cases) {
    const auto parsed = parse_bounded_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    const std::string& error = parsed.error();
    EXPECT_TRUE(error.ends_with(end)) << error;
    EXPECT_TRUE(is_valid_utf8(error)) << error;
  }
}

}  // namespace
}  // namespace talvoren::support
