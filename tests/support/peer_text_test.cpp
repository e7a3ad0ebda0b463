/*
 * Tests quote_peer_text, which makes text received from a peer fit to log. It replaces each given
 * secret with "[redacted]", escapes controls, keeps at most kMaxQuotedBytes on a character
 * boundary, and then notes the full size. It also tests escape_controls, its escaping step, around
 * the 16-byte plain runs it copies. Masking comes before the cut and escaping after it, and the
 * last tests check that order.
 */
#include "support/peer_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/text.hpp"

namespace talvoren::support {
namespace {

// kAfterColon is passed as a second secret, so the part after the colon is masked even where the
// first part differs.
constexpr std::string_view kToken = "123456789:AAH-secret_part-of-the-token";
constexpr std::string_view kAfterColon = "AAH-secret_part-of-the-token";

// The percent-encoded case shows that %3A in place of the colon is still masked as a whole. A body
// made of two copies side by side gives two masks.
TEST(QuotePeerText, HidesEverySecretWhereverItStands) {
  struct Case {
    const char* name;
    std::string body;
    std::string quoted;
  };
  const Case cases[] = {
      {"in a request path", "<p>/bot123456789:AAH-secret_part-of-the-token/getUpdates</p>",
       "<p>/bot[redacted]/getUpdates</p>"},
      {"in a header", "Authorization: Bot 123456789:AAH-secret_part-of-the-token",
       "Authorization: Bot [redacted]"},
      {"its part after the colon alone", "as /bot987654321:AAH-secret_part-of-the-token",
       "as /bot987654321:[redacted]"},
      {"partly percent-encoded", "redirected to /bot123456789%3AAAH-secret_part-of-the-token",
       "redirected to /bot[redacted]"},
      {"twice, side by side", std::string(kToken) + std::string(kToken), "[redacted][redacted]"},
      {"nothing to hide", "{\"ok\":false}", "{\"ok\":false}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_peer_text(c.body, {kToken, kAfterColon}), c.quoted) << c.name;
  // Too short to be worth hiding, as elsewhere.
  EXPECT_EQ(quote_peer_text("key ollama", {"ollama"}), "key ollama");
}

TEST(QuotePeerText, EscapesControlCharactersSoNoLineOrColourComesThrough) {
  const std::string body =
      "<h1>502</h1>\n2026-01-01T00:00:00Z  INFO talvoren: forged\r\n\x1b[31mred\x1b[0m\t\x7f"
      "\xc2\x85\xc2\x9b|\xc2\xa0|é";
  EXPECT_EQ(quote_peer_text(body),
            "<h1>502</h1>\\n2026-01-01T00:00:00Z  INFO talvoren: forged\\r\\n\\u001b[31mred"
            "\\u001b[0m\\t\\u007f\\u0085\\u009b|\xc2\xa0|é");
  EXPECT_EQ(quote_peer_text("bad \xff byte"), "bad \xef\xbf\xbd byte");
}

// There are 17 plain bytes around each control, so it falls at every offset before, across and
// after the first 16-byte run. Unlike a message in the log, a tab is escaped here too.
TEST(EscapeControls, FindsAControlAtEveryPlaceInAndAroundLongPlainRuns) {
  struct Control {
    std::string bytes;
    std::string shown;
  };
  const Control controls[] = {{"\n", "\\n"},           {"\x1f", "\\u001f"}, {"\x7f", "\\u007f"},
                              {"\xC2\x9B", "\\u009b"}, {"\x1b", "\\u001b"}, {"\t", "\\t"}};
  for (const auto& control : controls) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string before(at, 'a');
      const std::string after(17 - at, ' ');
      EXPECT_EQ(escape_controls(before + control.bytes + after), before + control.shown + after)
          << at;
    }
  }
  // Near-controls stay: space, tilde, U+00A0 and U+0100.
  const std::string kept = "                 ~~~~~~~~\xC2\xA0\xC4\x80 12345678";
  EXPECT_EQ(escape_controls(kept), kept);
}

// The cut falls back from 4096 to 4095 bytes so that é is not split, and the note gives the full
// body size. A body of exactly 4096 bytes is kept whole with no note.
TEST(QuotePeerText, KeepsFourKibibytesOnACharacterBoundaryAndNotesTheSize) {
  // 8,000,193 bytes, with a two-byte character across the 4096th byte.
  std::string huge(4095, 'a');
  huge += "é";
  huge.append(8'000'193 - huge.size(), 'b');
  const std::string quoted = quote_peer_text(huge);
  EXPECT_EQ(quoted, std::string(4095, 'a') + "… (8000193 bytes)");

  const std::string exact(kMaxQuotedBytes, 'x');
  EXPECT_EQ(quote_peer_text(exact), exact);
  EXPECT_EQ(quote_peer_text(exact + "y"), exact + "… (4097 bytes)");
  // Escaping comes after the cut: a body of line ends keeps 4096 of them.
  const std::string lines = quote_peer_text(std::string(10'000, '\n'));
  // The 4096 line feeds kept become two bytes each, so the result is 8192 bytes plus the note.
  EXPECT_EQ(lines.size(), 2 * kMaxQuotedBytes + std::string_view("… (10000 bytes)").size());
}

TEST(QuotePeerText, LeavesNoPartOfASecretAtTheCut) {
  // The secret starts 10 bytes before the bound. It is masked first, and "[redacted]" is 10 bytes,
  // so 4086 + 10 fills the bound exactly before the note.
  const std::string body = std::string(kMaxQuotedBytes - 10, 'a') + std::string(kToken) + "tail";
  const std::string quoted = quote_peer_text(body, {kToken, kAfterColon});
  EXPECT_EQ(quoted.find("123456789"), std::string::npos) << quoted.substr(4000);
  EXPECT_EQ(quoted, std::string(kMaxQuotedBytes - 10, 'a') + "[redacted]" +
                        fmt::format("… ({} bytes)", body.size()));
  // A mask that would pass the bound is left out whole.
  const std::string late = std::string(kMaxQuotedBytes - 5, 'a') + std::string(kToken);
  EXPECT_EQ(quote_peer_text(late, {kToken}),
            std::string(kMaxQuotedBytes - 5, 'a') + fmt::format("… ({} bytes)", late.size()));
  // A body made only of secrets is searched once per secret, not once per occurrence.
  std::string repeated;
  for (int i = 0; i < 200'000; ++i) repeated += kToken;
  const std::string many = quote_peer_text(repeated, {kToken, kAfterColon});
  EXPECT_EQ(many.find(kAfterColon), std::string::npos);
  EXPECT_TRUE(many.starts_with("[redacted][redacted]"));
  // 200,000 copies still give a result within the bound plus the size note.
  EXPECT_LE(many.size(), kMaxQuotedBytes + 32);
}

}  // namespace
}  // namespace talvoren::support
