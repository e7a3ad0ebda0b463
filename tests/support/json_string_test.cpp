#include "support/json_string.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace talvoren::support {
namespace {

TEST(JsonString, EscapesWhatJsonMustAndNothingElse) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f \xc2\x9b \xc3\xa9 \xf0\x9f\x98\x80", "\"\x7f \xc2\x9b \xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad \xff and cut \xe2\x82", "\"bad \xef\xbf\xbd and cut \xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.text), c.written);
    std::string out = "x";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "x" + c.written);
  }
}

// Byte for byte what the JSON library writes with its replacing handler:
// every text of one or two bytes, and texts of three and four bytes drawn
// from the bytes where escaping and UTF-8 decoding have their edges.
TEST(JsonString, WritesWhatTheJsonLibraryWrites) {
  const auto library = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  std::string text;
  for (int first = 0; first < 256; ++first) {
    for (int second = -1; second < 256; ++second) {
      text.assign(1, static_cast<char>(first));
      if (second >= 0) text += static_cast<char>(second);
      ASSERT_EQ(json_string(text), library(text)) << first << " " << second;
    }
  }
  const unsigned char edges[] = {0x00, 0x1f, '"',  '\\', 'a',  0x7f, 0x80, 0x8f, 0x9f, 0xa0,
                                 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5};
  for (const unsigned char a : edges)
    for (const unsigned char b : edges)
      for (const unsigned char c : edges)
        for (const int d : {-1, 0x80, 0xbf, int{'a'}}) {
          text = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)};
          if (d >= 0) text += static_cast<char>(d);
          ASSERT_EQ(json_string(text), library(text)) << text;
        }
}

}  // namespace
}  // namespace talvoren::support
