/*
 * Checks the security sanitizer at two levels. The first is four detector functions that map text
 * to half-open byte spans of emails, phone numbers, API keys and IPv4 addresses. The second is
 * Sanitizer::sanitize_input, which caps length, strips control characters, optionally collapses
 * whitespace, redacts detected spans and then replaces blocked patterns. The expected outputs pin
 * the order of those steps, where bytes and where characters are counted, and how case-insensitive
 * matches map back onto the original text.
 */
#include "security/sanitizer.hpp"

#include <gtest/gtest.h>

#include "support/log.hpp"

namespace talvoren::security {
namespace {

using Level = support::log::Level;
using Spans = std::vector<TextSpan>;

struct DetectorCase {
  std::string text;
  Spans spans;
};

// Prints the input beside any failing row, so the table entry that broke can be told apart.
void expect_spans(std::vector<TextSpan> (*detect)(std::string_view),
                  const std::vector<DetectorCase>& cases) {
  for (const DetectorCase& c : cases) EXPECT_EQ(detect(c.text), c.spans) << c.text;
}

TEST(DetectorTest, Emails) {
  expect_spans(detect_emails, {
                                  {"mail bob@example.com now", {{5, 20}}},
                                  {"bob@example.com,", {{0, 15}}},
                                  {"bob@example.com.", {}},  // the period joins the domain
                                  {"first.last+tag@sub.example.org", {{0, 30}}},
                                  {"a@b.c", {{0, 5}}},
                                  {"a@.c", {}},           // domain too short
                                  {"bob@localhost", {}},  // no period
                                  {"bob@host.1", {}},     // ends in a digit
                                  {"@example.com", {}},   // no local part
                                  {"a@b.co c@d.io", {{0, 6}, {7, 13}}},
                                  {"x@y@example.com", {{2, 15}}},
                                  {"caf\u00e9@example.com", {}},  // no ASCII local part
                                  {"\u00e9bob@example.com", {{2, 17}}},
                                  {"", {}},
                              });
}

// Seven to fifteen digits qualify, so 6 and 16 digits give nothing. Spaces split the text into
// pieces judged alone: in "+1 555 123 4567" no piece reaches seven digits, while "+49(30)12345"
// has no space and is taken whole.
TEST(DetectorTest, PhoneNumbers) {
  expect_spans(detect_phone_numbers, {
                                         {"call 5551234 now", {{5, 12}}},
                                         {"123456", {}},
                                         {"123456789012345", {{0, 15}}},
                                         {"1234567890123456", {}},
                                         {"(555) 123-4567", {{6, 14}}},
                                         {"+1 555 123 4567", {}},
                                         {"+49 (30) 1234567", {{9, 16}}},
                                         {"+49(30)12345", {{0, 12}}},
                                         {"2024-03-05", {{0, 10}}},
                                         {"v1.2.3.4.5.6.7", {{1, 14}}},
                                         {"", {}},
                                     });
}

// Every prefix needs at least ten bytes in all, as the 10-versus-9 pairs show. A prefix may start
// inside a word, so "task-" yields the key at offset 2, and AKIA matches only in upper case.
TEST(DetectorTest, ApiKeys) {
  expect_spans(detect_api_keys, {
                                    {"key sk-abc1234567 x", {{4, 17}}},
                                    {"sk-1234567", {{0, 10}}},
                                    {"sk-123456", {}},
                                    {"api-abcdef", {{0, 10}}},
                                    {"api-abcde", {}},
                                    {"pk-ab_c-def", {{0, 11}}},
                                    {"ghp_abcdef", {{0, 10}}},
                                    {"gho_abcdef", {{0, 10}}},
                                    {"ghu_abcdef", {{0, 10}}},
                                    {"xoxb-12345", {{0, 10}}},
                                    {"xoxp-12345", {{0, 10}}},
                                    {"xapp-12345", {{0, 10}}},
                                    {"AKIAABCDEF", {{0, 10}}},
                                    {"AKIAABCDE", {}},
                                    {"akiaabcdef", {}},  // case-sensitive
                                    {"task-abcdefgh", {{2, 13}}},
                                    {"sk-ab sk-abcdefgh.", {{6, 17}}},
                                });
}

// Letters may touch an address, but an octet over 255, a leading zero, a fifth group or a trailing
// period voids it.
TEST(DetectorTest, Ipv4Addresses) {
  expect_spans(detect_ip_addresses, {
                                        {"host 192.168.1.1 up", {{5, 16}}},
                                        {"0.0.0.0", {{0, 7}}},
                                        {"255.255.255.255", {{0, 15}}},
                                        {"abc10.0.0.1xyz", {{3, 11}}},
                                        {"10.0.0.1.", {}},
                                        {"256.1.1.1", {}},
                                        {"01.2.3.4", {}},
                                        {"1..2.3", {}},
                                        {"1.2.3", {}},
                                        {"1.2.3.4.5", {}},
                                        {"1.2.3.4 and 5.6.7.8", {{0, 7}, {12, 19}}},
                                    });
}

TEST(SanitizerTest, DetectorTable) {
  const Sanitizer sanitizer;
  std::vector<std::string_view> names;
  for (const auto& detector : sanitizer.detectors()) names.push_back(detector.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"email", "phone", "api_key", "ip_address"}));
}

// A default SanitizerConfig has a 100000-character cap, control stripping and redaction on, and
// whitespace normalisation off.
std::string clean(std::string_view input, const SanitizerConfig& config = {}) {
  return Sanitizer().sanitize_input(input, config);
}

TEST(SanitizerTest, LengthCap) {
  support::log::CaptureSink logs("trace");
  EXPECT_EQ(clean(std::string(100001, 'a')), std::string(100000, 'a'));
  EXPECT_TRUE(logs.contains(Level::Debug, "Input truncated from 100001 to 100000 chars"));

  // Over the cap in bytes, not in characters: logged, not cut.
  std::string euros;
  for (int i = 0; i < 40000; ++i) euros += "\u20ac";
  // Each euro sign is three bytes, so 40000 of them are 120000 bytes but only 40000 characters:
  // the log compares bytes, while the cut counts characters.
  EXPECT_EQ(clean(euros), euros);
  EXPECT_TRUE(logs.contains(Level::Debug, "Input truncated from 120000 to 100000 chars"));

  SanitizerConfig small;
  small.max_input_length = 3;
  // The byte length in the log is the input's, before control characters go.
  EXPECT_EQ(clean("a\x01\u00e9cd", small), "a\u00e9c");
  EXPECT_TRUE(logs.contains(Level::Debug, "Input truncated from 6 to 3 chars"));

  SanitizerConfig uncapped;
  uncapped.max_input_length = 0;
  EXPECT_EQ(clean(std::string(200000, 'b'), uncapped).size(), 200000u);
}

TEST(SanitizerTest, ControlCharacters) {
  std::string all;
  for (int c = 0; c < 32; ++c) all += static_cast<char>(c);
  all += "\x7f\u0085z";
  // Of the 32 C0 codes only tab, LF and CR survive; DEL is removed and the two-byte U+0085 is
  // kept.
  EXPECT_EQ(clean(all), "\t\n\r\u0085z");

  SanitizerConfig keep;
  keep.strip_control_chars = false;
  EXPECT_EQ(clean("a\x0b\x0c\x7f", keep), "a\x0b\x0c\x7f");
}

TEST(SanitizerTest, WhitespaceNormalisation) {
  EXPECT_EQ(clean("  a  \t\n b  "), "  a  \t\n b  ");
  SanitizerConfig normalize;
  normalize.normalize_whitespace = true;
  // The form feed goes first as a control character; the remaining runs of whitespace collapse to
  // one space and both ends are trimmed.
  EXPECT_EQ(clean(" a \t\n b\r\n\fc ", normalize), "a b c");
  EXPECT_EQ(clean("\u3000 a \u3000", normalize), "a");
  normalize.strip_control_chars = false;
  // With stripping off, vertical tab is kept and not treated as whitespace.
  EXPECT_EQ(clean("a \x0b b", normalize), "a \x0b b");
}

TEST(SanitizerTest, Redaction) {
  const SanitizerConfig config;
  struct Case {
    std::string input;
    std::string output;
  };
  // Touching or overlapping spans become one marker: the email (0..15) and the phone digits after
  // it (15..26) yield a single [redacted], as does the address that is also a phone match.
  const Case cases[] = {
      {"write to bob@example.com now", "write to [redacted] now"},
      {"write to bob@example.com.", "write to bob@example.com."},
      {"write to bob@example.com, please", "write to [redacted], please"},
      {"bob@example.com+4930123456", "[redacted]"},               // touching spans merge
      {"server 192.168.10.10 is up", "server [redacted] is up"},  // phone and address overlap
      {"digits 1234567 and 123456", "digits [redacted] and 123456"},
      {"AKIAABCDEF and AKIAABCDE", "[redacted] and AKIAABCDE"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.input, config), c.output) << c.input;

  SanitizerConfig off;
  off.redact_pii = false;
  EXPECT_EQ(clean("bob@example.com", off), "bob@example.com");
  SanitizerConfig marker;
  marker.redaction_text = "***";
  EXPECT_EQ(clean("a 10.0.0.1 b 10.0.0.2", marker), "a *** b ***");
}

TEST(SanitizerTest, EveryBlockedPatternWhateverItsCase) {
  const std::vector<std::string> upper = {"`RM -RF /", "`Rm -Rf ~",    "`SUDO ", "| SH",
                                          "| Bash",    "| PowerShell", "`CURL ", "`WgEt ",
                                          "$((",       "));",          "`;"};
  // Every default pattern matches regardless of case and is replaced by the default [blocked]
  // marker.
  for (const auto& pattern : upper) EXPECT_EQ(clean("x" + pattern + "y"), "x[blocked]y") << pattern;

  support::log::CaptureSink logs("trace");
  EXPECT_EQ(clean("`sudo a `SUDO b"), "[blocked]a [blocked]b");
  EXPECT_TRUE(logs.contains(Level::Debug, "Blocked dangerous pattern: `sudo "));
  EXPECT_EQ(clean("`rm  -rf /"), "`rm  -rf /");  // spacing matters
  // Patterns match as plain substrings, so "| sh" inside "| shell" is replaced and "ell" remains.
  EXPECT_EQ(clean("cat x | shell"), "cat x [blocked]ell");
}

TEST(SanitizerTest, BlockingKeepsCharactersOutsideThePattern) {
  // Characters whose lower-case form has another byte length come before
  // the pattern; only the pattern's own characters are replaced.
  EXPECT_EQ(clean("\u0130\u0130`SUDO x"), "\u0130\u0130[blocked]x");
  EXPECT_EQ(clean("\u1e9e\u2126 | BASH \u0130"), "\u1e9e\u2126 [blocked] \u0130");
  EXPECT_EQ(clean("\u03a3\u0391\u03a3 | SH"), "\u03a3\u0391\u03a3 [blocked]");

  // Patterns are compared in full lower case too.
  SanitizerConfig custom;
  custom.blocked_patterns = {"\u0130", ""};
  // U+0130 lower-cases to i plus U+0307, so this pattern matches both the capital and the literal
  // two-code-point sequence; the empty pattern changes nothing.
  EXPECT_EQ(Sanitizer::block_patterns("x\u0130y i\u0307z", custom), "x[blocked]y [blocked]z");
  // An occurrence that ends inside one character's lower-case form takes
  // the whole character.
  custom.blocked_patterns = {"xi"};
  EXPECT_EQ(Sanitizer::block_patterns("X\u0130y", custom), "[blocked]y");
}

TEST(SanitizerTest, WorkedExample) {
  EXPECT_EQ(clean("Please mail alice@example.com, use key sk-abc123def456, and run `sudo ls"),
            "Please mail [redacted], use key [redacted], and run [blocked]ls");
}

TEST(SanitizerTest, InvalidUtf8BecomesReplacementCharacters) {
  // The 0xff byte becomes U+FFFD, and blocking still finds the pattern after it.
  EXPECT_EQ(clean("\xff`sudo x"), "\ufffd[blocked]x");
}

TEST(SanitizerTest, RedactionRunsBeforeBlocking) {
  // The replacement text is not searched again by its own pattern, but
  // later patterns see it.
  SanitizerConfig config;
  config.blocked_patterns = {"a", "]"};
  config.blocked_replacement = "[a]";
  // Worked: "a" becomes "[a]", which is not searched for "a" again, but the next pattern "]" finds
  // its closing bracket, giving "[a" plus "[a]".
  EXPECT_EQ(Sanitizer::block_patterns("a", config), "[a[a]");
  config = SanitizerConfig{};
  config.blocked_patterns = {"[redacted]"};
  // The [redacted] marker is itself blocked here, which shows redaction ran first.
  EXPECT_EQ(clean("to bob@example.com", config), "to [blocked]");
}

}  // namespace
}  // namespace talvoren::security
