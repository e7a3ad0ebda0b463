// What a configuration file's reading failure shows of the file: every
// credential value on the quoted line, and every piece of one the message
// quotes, masked one '*' per character; the rest of the frame as it was.
#include <gtest/gtest.h>

#include "core/config_records.hpp"
#include "core/flat_config.hpp"

namespace talvoren::core {
namespace {

// One parse to try. flat chooses FlatConfig::from_toml_str over TalvorenConfig::from_toml_str.
// error is the whole expected message, frame included, compared byte for byte.
struct FrameCase {
  std::string name;
  bool flat;
  std::string doc;
  std::string error;
};

// A document that parses gives "(read)", which matches no expected message, so an unexpected
// success shows up as a plain mismatch.
std::string failure_of(const FrameCase& c) {
  // The generic lambda accepts either reader's result type. Both are tested for success by
  // conversion to bool and give their message through error().
  auto error = [](const auto& result) { return result ? std::string("(read)") : result.error(); };
  return c.flat ? error(FlatConfig::from_toml_str(c.doc))
                : error(TalvorenConfig::from_toml_str(c.doc));
}

// The expected frames show which values are masked: api_key in any letter case, bot_token, keys
// ending in _password, my_secret, and positions such as the first element of a telegram or discord
// array and the third element of a flat provider array. Masking counts characters, not bytes. In
// the wide-character case, é€x spans six UTF-8 bytes yet becomes three stars, and the caret at
// column 17 still sits under junk.
TEST(CredentialFrameTest, CredentialValuesAreMaskedInEveryNotation) {
  // In the first case, sk-live-abc123def456 has 20 characters, so the line shows 20 stars while
  // `api_key = ` and the caret at column 11 stay as written. Quotes, brackets, commas and spaces
  // around a value survive. A quote in the message is masked with the same count: the 23-digit
  // number gives 23 stars in both places. Where the pair itself breaks after a credential key, as
  // with a colon for the equals sign, the rest of the line is masked: `: "123:ABC"` has 11
  // characters and becomes 11 stars.
  const FrameCase cases[] = {
      {"unquoted key", false,
       "[providers.openai]\n"
       "api_key = sk-live-abc123def456\n"
       "model = \"gpt-4o\"\n",
       "TOML parse error at line 2, column 11\n"
       "  |\n"
       "2 | api_key = ********************\n"
       "  |           ^\n"
       "Error while parsing value: could not determine value type\n"},
      {"quote not closed", false,
       "[providers.openai]\n"
       "api_key = \"sk-live-abc123def456\n"
       "model = \"gpt-4o\"\n",
       "TOML parse error at line 2, column 32\n"
       "  |\n"
       "2 | api_key = \"********************\n"
       "  |                                ^\n"
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited\n"},
      {"key given twice", false,
       "[providers.openai]\n"
       "api_key = \"sk-live-abc123def456\"\n"
       "api_key = \"sk-live-abc123def456\"\n",
       "TOML parse error at line 3, column 11\n"
       "  |\n"
       "3 | api_key = \"********************\"\n"
       "  |           ^\n"
       "duplicate key `api_key` in table `providers.openai`\n"},
      {"bot token not closed", false,
       "[platform.telegram]\n"
       "bot_token = \"123456:ABCdef\n",
       "TOML parse error at line 2, column 27\n"
       "  |\n"
       "2 | bot_token = \"*************\n"
       "  |                           ^\n"
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited\n"},
      {"inline table", false,
       "[platform]\n"
       "telegram = { bot_token = 12345 }\n",
       "TOML parse error at line 2, column 26\n"
       "  |\n"
       "2 | telegram = { bot_token = ***** }\n"
       "  |                          ^^^^^\n"
       "invalid type: integer `*****`, expected a string\n"},
      {"inline table, not closed", false,
       "[platform]\n"
       "telegram = { bot_token = \"12345 }\n",
       "TOML parse error at line 2, column 34\n"
       "  |\n"
       "2 | telegram = { bot_token = \"*******\n"
       "  |                                  ^\n"
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited\n"},
      {"array element", false,
       "[platform]\n"
       "telegram = [ 12345 ]\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | telegram = [ ***** ]\n"
       "  |              ^^^^^\n"
       "invalid type: integer `*****`, expected a string\n"},
      {"array element, not closed", false,
       "[platform]\n"
       "telegram = [ \"123:ABC ]\n",
       "TOML parse error at line 2, column 24\n"
       "  |\n"
       "2 | telegram = [ \"*********\n"
       "  |                        ^\n"
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited\n"},
      {"beside the failing element", false,
       "[platform]\n"
       "discord = [ \"dc-secret\", \"guild\" ]\n",
       "TOML parse error at line 2, column 26\n"
       "  |\n"
       "2 | discord = [ \"*********\", \"guild\" ]\n"
       "  |                          ^^^^^^^\n"
       "invalid type: string \"guild\", expected u64\n"},
      {"nested positional", false,
       "platform = [\"cli\", [\"tg-secret\"], [\"dc-secret\", \"g\"]]\n",
       "TOML parse error at line 1, column 49\n"
       "  |\n"
       "1 | platform = [\"cli\", [\"*********\"], [\"*********\", \"g\"]]\n"
       "  |                                                 ^^^\n"
       "invalid type: string \"g\", expected u64\n"},
      {"quoted by the message", false,
       "[providers.x]\n"
       "api_key = 99999999999999999999999\n",
       "TOML parse error at line 2, column 34\n"
       "  |\n"
       "2 | api_key = ***********************\n"
       "  |                                  ^\n"
       "Error while parsing decimal integer: '***********************' is not representable in 64 "
       "bits\n"},
      {"cut short", false,
       "[providers.x]\n"
       "api_key = tru\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | api_key = ***\n"
       "  |              ^\n"
       "Error while parsing boolean: expected 'true', saw '****'\n"},
      {"any case, wide characters", false,
       "[providers.x]\n"
       "API_KEY = \"\u00e9\u20acx\" junk\n",
       "TOML parse error at line 2, column 17\n"
       "  |\n"
       "2 | API_KEY = \"***\" ****\n"
       "  |                 ^\n"
       "Error while parsing key-value pair: expected a comment or whitespace, saw '*'\n"},
      {"ending in _password", false,
       "[providers.x]\n"
       "smtp_password = \"hunter2\"\n"
       "smtp_password = \"hunter2\"\n",
       "TOML parse error at line 3, column 17\n"
       "  |\n"
       "3 | smtp_password = \"*******\"\n"
       "  |                 ^\n"
       "duplicate key `smtp_password` in table `providers.x`\n"},
      {"flat, unquoted", true,
       "[provider]\n"
       "kind = \"openai\"\n"
       "base_url = \"u\"\n"
       "api_key = sk-abc\n"
       "model = \"m\"\n",
       "TOML parse error at line 4, column 11\n"
       "  |\n"
       "4 | api_key = ******\n"
       "  |           ^\n"
       "Error while parsing value: could not determine value type\n"},
      {"flat, integer", true,
       "[provider]\n"
       "kind = \"openai\"\n"
       "base_url = \"u\"\n"
       "api_key = 12345678\n"
       "model = \"m\"\n",
       "TOML parse error at line 4, column 11\n"
       "  |\n"
       "4 | api_key = ********\n"
       "  |           ^^^^^^^^\n"
       "invalid type: integer `********`, expected a string\n"},
      {"flat, positional", true, "provider = [\"openai\", \"u\", \"sk-secret\", \"m\"]\n",
       "TOML parse error at line 1, column 12\n"
       "  |\n"
       "1 | provider = [\"openai\", \"u\", \"*********\", \"m\"]\n"
       "  |            ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
       "invalid length 4, expected struct FlatProvider with 8 elements\n"},
      {"credential position", false,
       "[platform]\n"
       "discord = [ 12345, \"guild\" ]\n",
       "TOML parse error at line 2, column 13\n"
       "  |\n"
       "2 | discord = [ *****, \"guild\" ]\n"
       "  |             ^^^^^\n"
       "invalid type: integer `*****`, expected a string\n"},
      {"a key inside the value", false,
       "[providers.x]\n"
       "my_secret = {'sk-secret'\n",
       "TOML parse error at line 2, column 25\n"
       "  |\n"
       "2 | my_secret = {'*********'\n"
       "  |                         ^\n"
       "Error while parsing key-value pair: expected '=', saw '\\n'\n"},
      {"a broken record that holds one", false,
       "platform = { telegram = { bot_toke[[n = \"tg-secret\" } }\n",
       "TOML parse error at line 1, column 35\n"
       "  |\n"
       "1 | platform = { telegram = { bot_toke*********************\n"
       "  |                                   ^\n"
       "Error while parsing key-value pair: expected '=', saw '*'\n"},
      {"a colon for the equals sign", false,
       "[platform.telegram]\n"
       "bot_token: \"123:ABC\"\n",
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 | bot_token***********\n"
       "  |          ^\n"
       "Error while parsing key-value pair: expected '=', saw '*'\n"},
      {"multi-line string", false,
       "[providers.x]\n"
       "api_key = \"\"\"sk\n"
       "live\\q\"\"\"\n",
       "TOML parse error at line 3, column 6\n"
       "  |\n"
       "3 | ******\"\"\"\n"
       "  |      ^\n"
       "Error while parsing string: unknown escape sequence '**'\n"},
  };
  // The case name goes with each mismatch, and the loop continues, so one run reports every
  // failing case.
  for (const auto& c : cases) EXPECT_EQ(failure_of(c), c.error) << c.name;
}

// Failures that quote no credential read exactly as they always did.
TEST(CredentialFrameTest, FramesWithoutCredentialsAreUnchanged) {
  const FrameCase cases[] = {
      {"wrong kind", false,
       "[agent]\n"
       "max_tokens = \"lots\"\n",
       "TOML parse error at line 2, column 14\n"
       "  |\n"
       "2 | max_tokens = \"lots\"\n"
       "  |              ^^^^^^\n"
       "invalid type: string \"lots\", expected usize\n"},
      {"credential elsewhere", false,
       "[providers.openai]\n"
       "api_key = \"sk-live\"\n"
       "[agent]\n"
       "max_tokens = -1\n",
       "TOML parse error at line 4, column 14\n"
       "  |\n"
       "4 | max_tokens = -1\n"
       "  |              ^^\n"
       "invalid value: integer `-1`, expected usize\n"},
      {"syntax", false,
       "[agent]\n"
       "name = \"abc\n",
       "TOML parse error at line 2, column 12\n"
       "  |\n"
       "2 | name = \"abc\n"
       "  |            ^\n"
       "Error while parsing string: unescaped control characters other than TAB (U+0009) are "
       "explicitly prohibited\n"},
      {"quoted by the message", false,
       "[agent]\n"
       "max_tokens = 12abc\n",
       "TOML parse error at line 2, column 16\n"
       "  |\n"
       "2 | max_tokens = 12abc\n"
       "  |                ^\n"
       "Error while parsing decimal integer: expected digit, saw 'a'\n"},
      {"only looks like one", false,
       "[providers.x]\n"
       "monkey = sk live\n"
       "tokens = tru\n",
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 | monkey = sk live\n"
       "  |          ^\n"
       "Error while parsing value: could not determine value type\n"},
      {"positional, no credential", false, "gateway = [ true, \"p\" ]\n",
       "TOML parse error at line 1, column 19\n"
       "  |\n"
       "1 | gateway = [ true, \"p\" ]\n"
       "  |                   ^^^\n"
       "invalid type: string \"p\", expected u16\n"},
  };
  // As above, each mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(failure_of(c), c.error) << c.name;
}

TEST(CredentialFrameTest, AFrameForNestingTooDeepMasksToo) {
  // 1025 brackets on each side are more than the 1024 levels the message names, while the string
  // inside stays a credential value.
  const std::string open(1025, '['), close(1025, ']');
  auto result =
      TalvorenConfig::from_toml_str("[providers.x]\napi_key = " + open + "\"sk\"" + close + "\n");
  // The nesting must fail here; without this check, calling error() below would have no message to
  // read.
  ASSERT_FALSE(result.has_value());
  // The caret line is "  |" followed by one space per column, so 1031 spaces put the caret at
  // column 1031. That column lies inside the run of opening brackets, which fills columns 11 to
  // 1035. The two-character "sk" still becomes two stars.
  EXPECT_EQ(result.error(), "TOML parse error at line 2, column 1031\n  |\n2 | api_key = " + open +
                                "\"**\"" + close + "\n  |" + std::string(1031, ' ') +
                                "^\nexceeded maximum nesting depth of 1024\n");
}

}  // namespace
}  // namespace talvoren::core
