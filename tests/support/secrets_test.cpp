#include "support/secrets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/peer_text.hpp"
#include "support/text.hpp"

namespace talvoren::support {
namespace {

constexpr std::string_view kProviderKey = "sk-proj-Abc123_secret-key";
constexpr std::string_view kTelegramToken = "123456789:AAH-telegram_secret-part";
constexpr std::string_view kTelegramPart = "AAH-telegram_secret-part";
constexpr std::string_view kDiscordToken =
    "MTIzNDU2Nzg5MDEyMzQ1Njc4.GaBcDe.x9Yz-discord_third-part01";
constexpr std::string_view kDiscordFirst = "MTIzNDU2Nzg5MDEyMzQ1Njc4";
constexpr std::string_view kDiscordThird = "x9Yz-discord_third-part01";

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Writes each byte whose index `pick` chooses with `escape`, the rest as they are.
std::string encoded(std::string_view text, const std::function<bool(std::size_t, char)>& pick,
                    const char* escape) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    out += pick(i, text[i]) ? fmt::format(fmt::runtime(escape), static_cast<unsigned char>(text[i]))
                            : std::string(1, text[i]);
  return out;
}

struct Form {
  const char* name;
  std::function<std::string(std::string_view)> write;
};

const auto every = [](std::size_t, char) { return true; };
const Form kForms[] = {
    {"as it stands", [](std::string_view s) { return std::string(s); }},
    {"percent-encoded, upper hex", [](std::string_view s) { return encoded(s, every, "%{:02X}"); }},
    {"percent-encoded, lower hex", [](std::string_view s) { return encoded(s, every, "%{:02x}"); }},
    {"URL-escaped",
     [](std::string_view s) {
       return encoded(
           s, [](std::size_t, char c) { return !unreserved(c); }, "%{:02X}");
     }},
    {"every other byte percent-encoded",
     [](std::string_view s) {
       return encoded(
           s, [](std::size_t i, char) { return i % 2 == 1; }, "%{:02x}");
     }},
    {"\\u-escaped, lower hex", [](std::string_view s) { return encoded(s, every, "\\u{:04x}"); }},
    {"\\u-escaped, upper hex", [](std::string_view s) { return encoded(s, every, "\\u{:04X}"); }},
    {"every third byte \\u-escaped",
     [](std::string_view s) {
       return encoded(
           s, [](std::size_t i, char) { return i % 3 == 0; }, "\\u{:04X}");
     }},
};

struct Credential {
  const char* name;
  std::string_view credential;
  std::vector<std::string_view> alone;  // the credential and each part that is secret alone
};

const Credential kCredentials[] = {
    {"provider key", kProviderKey, {kProviderKey}},
    {"Telegram token", kTelegramToken, {kTelegramToken, kTelegramPart}},
    {"Discord token", kDiscordToken, {kDiscordToken, kDiscordFirst, kDiscordThird}},
};

TEST(SecretForms, EveryFormOfEveryCredentialAndPartIsHiddenWhole) {
  for (const Credential& credential : kCredentials) {
    const auto secrets = credential_secrets(credential.credential);
    for (std::string_view secret : credential.alone) {
      for (const Form& form : kForms) {
        SCOPED_TRACE(fmt::format("{}, {}, {}", credential.name, secret, form.name));
        const std::string shown = form.write(secret);
        const std::string body = "see /bot" + shown + "/getMe\n";
        EXPECT_EQ(hide_secrets(body, secrets), "see /bot[redacted]/getMe\n");
        EXPECT_EQ(quote_peer_text(body, secrets), "see /bot[redacted]/getMe\\n");
        // Where the quote's cut falls inside the secret, none of it is kept.
        const std::string at_cut = std::string(kMaxQuotedBytes - 4, 'a') + shown + "tail";
        EXPECT_EQ(quote_peer_text(at_cut, secrets), std::string(kMaxQuotedBytes - 4, 'a') +
                                                        fmt::format("… ({} bytes)", at_cut.size()));
      }
    }
  }
}

TEST(SecretForms, CredentialsExpandIntoTheirSecretParts) {
  using Parts = std::vector<std::string_view>;
  EXPECT_EQ(credential_secrets(kProviderKey), Parts{kProviderKey});
  EXPECT_EQ(credential_secrets(kTelegramToken), (Parts{kTelegramToken, kTelegramPart}));
  // The middle part is a timestamp of six characters: too short to hide.
  EXPECT_EQ(credential_secrets(kDiscordToken),
            (Parts{kDiscordToken, kDiscordFirst, kDiscordThird}));
  EXPECT_EQ(credential_secrets("ollama"), Parts{});
  // Exactly the shortest secret is hidden; one byte less is not.
  EXPECT_EQ(hide_secrets("k=abcdefgh;", credential_secrets("abcdefgh")), "k=[redacted];");
  EXPECT_EQ(hide_secrets("k=abcdefg;", credential_secrets("abcdefg")), "k=abcdefg;");
  EXPECT_EQ(redact_secret("url /x%2Dy%2dabcdef?", "x-y-abcdef"), "url /[redacted]?");
  // A part of exactly the shortest length is a secret of its own.
  EXPECT_EQ(
      credential_secrets("MTIzNDU2.Discord-secret.token-part"),
      (Parts{"MTIzNDU2.Discord-secret.token-part", "MTIzNDU2", "Discord-secret", "token-part"}));
}

TEST(SecretForms, OfMatchesStartingTogetherTheLongestIsHidden) {
  // The token and its first part start at one place; the first part also
  // stands alone after it.
  const std::string body = std::string(kDiscordToken) + " and " + std::string(kDiscordFirst) + ".";
  EXPECT_EQ(hide_secrets(body, credential_secrets(kDiscordToken)), "[redacted] and [redacted].");
  EXPECT_EQ(hide_secrets("abcdefghij", {"abcdefgh", "abcdefghij"}), "[redacted]");
  EXPECT_EQ(hide_secrets("abcdefghij", {"abcdefghij", "abcdefgh"}), "[redacted]");
  // Overlapping occurrences of one secret: the first is hidden, the rest of
  // the second is not a secret any more.
  EXPECT_EQ(hide_secrets("aaaaaaaaaa", {"aaaaaaaa"}), "[redacted]aa");
}

// A form may begin with the last characters of an escape, as they stand:
// "AB" after the "%" of "%AB%43DEF...". Beside each such row, a text with
// the same escapes and no whole secret, which stays as it is.
TEST(SecretForms, AFormBeginningInsideAnEscapeIsHidden) {
  constexpr std::string_view kSecret = "ABCDEF0123456789";
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"k=%AB%43DEF0123456789;", "k=%[redacted];"},
      {"k=%AB%43DEF012345678;", "k=%AB%43DEF012345678;"},
      {"k=%%AB%43DEF0123456789", "k=%%[redacted]"},
      {"k=\\u00AB%43DEF0123456789;", "k=\\u00[redacted];"},
      {"k=\\u00AB%43DEF01234567;", "k=\\u00AB%43DEF01234567;"},
      {"k=\\uDBFF\\uDCAB%43DEF0123456789", "k=\\uDBFF\\uDC[redacted]"},
      {"k=%4AB%43DEF0123456789", "k=%4[redacted]"},
      {"a page: 50%AB%43 of https://a.test/%AB?q=%43DEF",
       "a page: 50%AB%43 of https://a.test/%AB?q=%43DEF"},
  };
  for (const auto& c : cases) EXPECT_EQ(hide_secrets(c.text, {kSecret}), c.shown) << c.text;
}

// However the two bounds stand to each other, the result keeps within them:
// plain text only while it is within `keep`, a mask only while within
// `limit`, and it is always the start of the whole text's hidden form.
TEST(SecretForms, APrefixKeepsWithinBothBounds) {
  constexpr std::string_view kSecret = "abcdefgh";
  const std::string text = "ab" + std::string(kSecret) + std::string(100'000, 'x');
  const std::string whole = hide_secrets(text, {kSecret});
  const std::string_view secrets[] = {kSecret};
  for (const std::size_t keep : {0, 1, 2, 3, 11, 12, 13, 40}) {
    for (const std::size_t limit : {0, 1, 2, 11, 12, 13, 15, 40, 1000}) {
      SCOPED_TRACE(fmt::format("keep {}, limit {}", keep, limit));
      const HiddenPrefix prefix = hide_secrets_in_prefix(text, secrets, keep, limit);
      const bool masked = prefix.text.find(kSecretMask) != std::string::npos;
      EXPECT_LE(prefix.text.size() - (masked ? kSecretMask.size() : 0), keep);
      EXPECT_LE(prefix.text.size(), std::max(keep, masked ? limit : 0));
      EXPECT_TRUE(whole.starts_with(prefix.text));
      EXPECT_EQ(prefix.consumed, masked ? prefix.text.size() - kSecretMask.size() + kSecret.size()
                                        : prefix.text.size());
    }
  }
  // A mask past `keep` ends the plain text there, and the reading too.
  const HiddenPrefix prefix = hide_secrets_in_prefix(text, secrets, 4, 1000);
  EXPECT_EQ(prefix.text, "ab[redacted]");
  EXPECT_EQ(prefix.consumed, 10u);
  // The bounds the quotes use: plain text up to the cut, the mask whole.
  EXPECT_EQ(hide_secrets_in_prefix(text, secrets, 15, 12).text, "ab[redacted]xxx");
  EXPECT_EQ(hide_secrets_in_prefix(text, secrets, 15, 11).text, "ab");
}

TEST(SecretForms, EscapesThatAreNoSecretStayAsTheyAre) {
  const std::string body = "%zz %4 \\u00 \\uD800x \\ud83d\\ude00 %41%42 \\u0041 ab%63defgh%";
  EXPECT_EQ(hide_secrets(body, {"abcdefgh"}),
            "%zz %4 \\u00 \\uD800x \\ud83d\\ude00 %41%42 \\u0041 [redacted]%");
  // A character outside the basic plane escaped as a surrogate pair.
  EXPECT_EQ(hide_secrets("k=\\uD83D\\uDE00abcdef.", {"😀abcdef"}), "k=[redacted].");
  EXPECT_EQ(hide_secrets("k=%F0%9F%98%80abcdef.", {"😀abcdef"}), "k=[redacted].");
}

}  // namespace
}  // namespace talvoren::support
