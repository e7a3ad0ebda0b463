// What a misbehaving chat API sends back reaches the log and the adapters'
// error texts only quoted: without the bot's token, cut short, and with no
// control character that could colour the terminal or start a line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "common/shows_secret.hpp"
#include "platform/discord.hpp"
#include "platform/fake_bot_api.hpp"
#include "platform/fake_discord.hpp"
#include "platform/telegram.hpp"
#include "support/log.hpp"
#include "support/peer_text.hpp"

namespace talvoren::platform {
namespace {

namespace log = support::log;
using namespace std::chrono_literals;
using talvoren::testing::shows_part_of;

constexpr std::string_view kBotToken = "123456789:AAH-telegram_secret-part";
constexpr std::string_view kBotSecretPart = "AAH-telegram_secret-part";
constexpr std::string_view kDiscordToken = "MTIzNDU2.Discord-secret.token-part";

enum class Body {
  QuotesPath,
  QuotesAuthorization,
  HugeAndForged,
  QuotesPercentEncoded,
  QuotesEscaped,
  QuotesSecretPartAlone
};

// Each byte of `text` as "%hh" (upper hex) or "\uhhhh" (lower hex).
std::string escaped(std::string_view text, const char* form) {
  std::string out;
  for (const char c : text) out += fmt::format(fmt::runtime(form), static_cast<unsigned char>(c));
  return out;
}

// The part of a token that is secret on its own: Telegram's after the colon,
// Discord's last.
std::string_view secret_part(std::string_view token) {
  // The cut falls after the first ':' if there is one, otherwise after the last '.'. kBotToken
  // gives kBotSecretPart; kDiscordToken gives "token-part". With neither character, rfind's npos
  // plus one is 0, so the whole token is returned.
  const auto at = token.find(':') != std::string_view::npos ? token.find(':') : token.rfind('.');
  return token.substr(at + 1);
}

// A web server's error page for the request, as each case has it.
std::string page(Body body, std::string_view path, std::string_view token) {
  // Each case names its own page. The tests check that the adapter's quoted copy hides the token
  // in that spelling while the rest of the page still shows.
  switch (body) {
    case Body::QuotesPath: {
      std::string encoded(path);
      // The path appears twice, raw and with its first colon as "%3A", so the token must be hidden
      // in both spellings. The Discord paths have no colon, so there both copies are the same.
      if (const auto colon = encoded.find(':'); colon != std::string::npos)
        encoded.replace(colon, 1, "%3A");
      return "<html><body><h1>404 Not Found</h1><p>No route for POST " + std::string(path) + " (" +
             encoded + ")</p></body></html>";
    }
    case Body::QuotesAuthorization:
      return "request headers:\nAuthorization: Bot " + std::string(token) + "\nUser-Agent: x\n";
    case Body::QuotesPercentEncoded:
      return "<p>Unknown token " + escaped(token, "%{:02X}") + "</p>";
    case Body::QuotesEscaped:
      return R"({"error":"bad token \")" + escaped(token, "\\u{:04x}") + R"(\""})";
    case Body::QuotesSecretPartAlone:
      return R"({"message": "401: Unauthorized", "token": ")" + std::string(secret_part(token)) +
             R"("})";
    case Body::HugeAndForged: {
      // Holds an escape byte, newlines and a line laid out like a log record, to check that none
      // of them reach a log or an error text unescaped.
      std::string huge =
          "<h1>502</h1>\x1b[31m\n2026-01-01T00:00:00.000000Z ERROR talvoren: forged line\n";
      // Padded with 'x' far past kMaxQuotedBytes; the test expects the quoted text to end with the
      // 'x' run cut off and "(8000193 bytes)".
      huge.resize(8'000'193, 'x');
      return huge;
    }
  }
  // Reached only for a value outside the enumerators; such a value gets an empty page.
  return {};
}

struct Outcome {
  std::vector<log::Record> records;
  std::string error;  // the returned error's display text
};

// Each of the four exchanges, answered with status 502 and the page.
using Exchange = std::function<Outcome(Body)>;

// The CaptureSink keeps every record logged at trace or above while it lives. The records are
// taken after the call, and the error's display text only when the call failed, which by default
// it is expected to do.
template <typename Call>
Outcome capture(Call&& call, bool fails = true) {
  log::CaptureSink sink("trace");
  auto result = call();
  Outcome outcome;
  EXPECT_EQ(result.has_value(), !fails);
  if (!result) outcome.error = result.error().display();
  outcome.records = sink.records();
  return outcome;
}

Outcome telegram_poll(Body body) {
  testing::FakeBotApi api;
  TelegramPlatform adapter(std::string(kBotToken), {api.root(), 0s, 20s, 10ms});
  // The page is built for the path the adapter posts to, so the QuotesPath case quotes that path,
  // token included.
  api.script_poll({502, page(body, "/bot" + std::string(kBotToken) + "/getUpdates", kBotToken)});
  return capture([&] { return adapter.fetch_updates(1, 0); });
}

Outcome telegram_send(Body body) {
  testing::FakeBotApi api;
  TelegramPlatform adapter(std::string(kBotToken), {api.root(), 0s, 20s, 10ms});
  api.script_send({502, page(body, "/bot" + std::string(kBotToken) + "/sendMessage", kBotToken)});
  return capture([&] { return adapter.send({"5", "hello", "7"}); });
}

Outcome discord_fetch(Body body) {
  testing::FakeDiscord fake;
  DiscordPlatform adapter(std::string(kDiscordToken), 77, {fake.root(), 10ms, 20s});
  fake.on_messages(
      "9", {testing::DiscordReply{502, page(body, "/api/v10/channels/9/messages", kDiscordToken)}});
  return capture([&] { return adapter.fetch_channel_messages("9", 5); });
}

Outcome discord_send(Body body) {
  testing::FakeDiscord fake;
  DiscordPlatform adapter(std::string(kDiscordToken), 77, {fake.root(), 10ms, 20s});
  const std::string reply = page(body, "/api/v10/channels/9/messages", kDiscordToken);
  // The post script returns the same 502 page for every send.
  fake.on_post([&](const testing::DiscordRequest&) { return testing::DiscordReply{502, reply}; });
  return capture([&] { return adapter.send({"9", "hello", "7"}); });
}

// `text` with "%hh" and "\u00hh" read as the byte they stand for.
std::string unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool percent = text[i] == '%' && i + 2 < text.size();
    const bool unicode = text.substr(i).starts_with("\\u00") && i + 5 < text.size();
    if (percent || unicode) {
      const std::size_t digits = percent ? i + 1 : i + 4;
      unsigned value = 0;
      if (std::sscanf(std::string(text.substr(digits, 2)).c_str(), "%2x", &value) == 1) {
        out += static_cast<char>(value);
        i = digits + 1;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The error's text comes first, then each record's message, each field as "name=value" and each
// span: every text a reader of the log or the error could see.
std::vector<std::string> texts_of(const Outcome& outcome) {
  std::vector<std::string> texts{outcome.error};
  for (const auto& record : outcome.records) {
    texts.push_back(record.message);
    for (const auto& field : record.fields) texts.push_back(field.name + "=" + field.value);
    for (const auto& span : record.spans) texts.push_back(span);
  }
  return texts;
}

// Runs 4 exchanges against 6 bodies, 24 cases. Each text must hold no spelling of any of the four
// secrets, no \n, \r, escape or DEL byte, and at most kMaxQuotedBytes plus 100 bytes.
TEST(QuotedPeerBody, LogAndErrorTextsHoldNoSecretNoControlAndNoMore) {
  const std::pair<const char*, Exchange> exchanges[] = {
      {"Telegram poll", telegram_poll},
      {"Telegram send", telegram_send},
      {"Discord fetch", discord_fetch},
      {"Discord send", discord_send},
  };
  const std::pair<const char*, Body> bodies[] = {
      {"quotes the request path", Body::QuotesPath},
      {"quotes the Authorization header", Body::QuotesAuthorization},
      {"is huge, coloured and forges a line", Body::HugeAndForged},
      {"quotes the token percent-encoded", Body::QuotesPercentEncoded},
      {"quotes the token as \\u escapes", Body::QuotesEscaped},
      {"quotes only the token's secret part", Body::QuotesSecretPartAlone},
  };
  for (const auto& [exchange_name, exchange] : exchanges) {
    for (const auto& [body_name, body] : bodies) {
      SCOPED_TRACE(std::string(exchange_name) + ", body " + body_name);
      const Outcome outcome = exchange(body);
      ASSERT_FALSE(outcome.records.empty());
      ASSERT_NE(outcome.error.find("HTTP 502 Bad Gateway: "), std::string::npos) << outcome.error;
      for (const std::string& text : texts_of(outcome)) {
        for (std::string_view secret :
             {kBotToken, kBotSecretPart, kDiscordToken, secret_part(kDiscordToken)})
          EXPECT_EQ(unescaped(text).find(secret), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("\n\r\x1b\x7f"), std::string::npos) << text;
        // The extra 100 bytes leave room for the text the adapter puts around the quoted body.
        EXPECT_LE(text.size(), support::kMaxQuotedBytes + 100);
      }
      // The page is still shown, quoted.
      const char* shown[] = {
          "No route for POST ",
          "\\nAuthorization: Bot [redacted]\\n",
          "\\u001b[31m\\n2026-01-01T00:00:00.000000Z ERROR talvoren: forged line\\nxxx",
          "<p>Unknown token [redacted]</p>",
          R"({"error":"bad token \"[redacted]\""})",
          R"("token": "[redacted]"})",
      };
      EXPECT_NE(outcome.error.find(shown[static_cast<int>(body)]), std::string::npos)
          << outcome.error;
      if (body == Body::HugeAndForged) {
        // The cut text ends in '…' and the page's full size in bytes.
        EXPECT_TRUE(outcome.error.ends_with("x… (8000193 bytes)"));
      }
    }
  }
}

// A 403 rather than a 502 makes the error start with "Authentication failed: " and gives exactly
// one record, whose second field holds the quoted body. The path passed in is unused by this body
// kind.
TEST(QuotedPeerBody, DiscordRefusalQuotingTheTokensLastPartAlone) {
  testing::FakeDiscord fake;
  DiscordPlatform adapter(std::string(kDiscordToken), 77, {fake.root(), 10ms, 20s});
  fake.on_messages(
      "9", {testing::DiscordReply{403, page(Body::QuotesSecretPartAlone, "", kDiscordToken)}});
  const Outcome outcome = capture([&] { return adapter.fetch_channel_messages("9", 5); });
  const std::string shown = R"({"message": "401: Unauthorized", "token": "[redacted]"})";
  EXPECT_EQ(outcome.error, "Authentication failed: HTTP 403 Forbidden: " + shown);
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(outcome.records[0].message, "Discord auth error");
  ASSERT_EQ(outcome.records[0].fields.size(), 2u);
  EXPECT_EQ(outcome.records[0].fields[1].value, shown);
}

// A field holding the token where another type is expected: the type error
// shows the start of the string only, and the token must be hidden before
// that cut, or what is left of it is no longer found.
TEST(QuotedPeerBody, TypeErrorsShowNoPartOfTheToken) {
  // Each lead shifts where the token starts in the string, so the type error's cut falls before,
  // inside or past the token.
  for (const std::size_t lead : {0, 30, 50, 5}) {
    const std::string telegram_value = std::string(lead, 'x') + std::string(kBotToken);
    const std::string discord_value = std::string(lead, 'x') + std::string(kDiscordToken);
    SCOPED_TRACE(lead);
    std::vector<std::string> telegram_texts, discord_texts;
    // Where the list is read element by element, the type error stands in
    // the warning that skips the element rather than in a failed read.
    const auto keep = [](std::vector<std::string>& texts, const Outcome& outcome) {
      bool shown = false;
      for (std::string& text : texts_of(outcome)) {
        shown = shown || text.find("invalid type: string \"") != std::string::npos;
        texts.push_back(std::move(text));
      }
      EXPECT_TRUE(shown) << outcome.error;
    };
    {
      testing::FakeBotApi api;
      TelegramPlatform adapter(std::string(kBotToken), {api.root(), 0s, 20s, 10ms});
      // "ok" holds a string, so the whole response fails to read and the error carries the type
      // error.
      api.script_poll({200, R"({"ok":")" + telegram_value + R"("})"});
      keep(telegram_texts, capture([&] { return adapter.fetch_updates(1, 0); }));
      // An update that cannot be read is skipped with its error.
      api.script_poll({200, R"({"ok":true,"result":[{"update_id":5,"message":{"message_id":")" +
                                telegram_value + R"("}}]})"});
      auto batch = adapter.fetch_updates(1, 0);
      ASSERT_TRUE(batch.has_value()) << batch.error().display();
      std::size_t unreadable = 0;
      batch->for_each([&](telegram::UpdateEntry&& entry) {
        ASSERT_FALSE(entry.update.has_value());
        ++unreadable;
        telegram_texts.push_back(entry.update.error());
      });
      EXPECT_EQ(unreadable, 1u);
    }
    {
      testing::FakeDiscord fake;
      DiscordPlatform adapter(std::string(kDiscordToken), 77, {fake.root(), 10ms, 20s});
      fake.set_channels({200, R"([{"id":"1","name":"a","type":")" + discord_value + R"("}])"});
      // fails is false: the channel list is expected to load, and the type error is expected in a
      // record instead.
      keep(discord_texts, capture([&] { return adapter.get_guild_channels(); }, false));
      fake.on_messages("9", {testing::DiscordReply{200, R"([{"id":"1","author":{"id":"2","bot":")" +
                                                            discord_value + R"("}}])"}});
      // An unreadable message is handed on with its error, for the poller to skip.
      auto messages = adapter.fetch_channel_messages("9", 5);
      ASSERT_TRUE(messages.has_value()) << messages.error().display();
      ASSERT_EQ(messages->size(), 1u);
      ASSERT_FALSE((*messages)[0].record.has_value());
      EXPECT_NE((*messages)[0].record.error().find("invalid type: string \""), std::string::npos);
      discord_texts.push_back((*messages)[0].record.error());
    }
    // Both lists must hold more than the texts of a single outcome; the per-element errors
    // gathered above are among them.
    ASSERT_GT(telegram_texts.size(), 2u);
    ASSERT_GT(discord_texts.size(), 2u);
    // Every text gathered for a platform is checked, with shows_part_of, against that platform's
    // whole token.
    for (const std::string& text : telegram_texts)
      EXPECT_FALSE(shows_part_of(text, kBotToken)) << text;
    for (const std::string& text : discord_texts)
      EXPECT_FALSE(shows_part_of(text, kDiscordToken)) << text;
  }
}

TEST(QuotedPeerBody, TelegramDescriptionIsQuotedToo) {
  testing::FakeBotApi api;
  TelegramPlatform adapter(std::string(kBotToken), {api.root(), 0s, 20s, 10ms});
  // The description holds the token and the JSON escapes for a newline and an escape byte. The
  // expected text shows the token redacted and both characters escaped again.
  api.script_poll({200, "{\"ok\":false,\"description\":\"no bot " + std::string(kBotToken) +
                            "\\n\\u001b[31m\"}"});
  const Outcome outcome = capture([&] { return adapter.fetch_updates(1, 0); });
  const std::string shown = "no bot [redacted]\\n\\u001b[31m";
  // The error's display text and the record's one field both hold the same quoted description.
  EXPECT_EQ(outcome.error, "Failed to send message: API error: " + shown);
  ASSERT_EQ(outcome.records.size(), 1u);
  EXPECT_EQ(outcome.records[0].message, "Telegram API returned ok=false");
  ASSERT_EQ(outcome.records[0].fields.size(), 1u);
  EXPECT_EQ(outcome.records[0].fields[0].value, shown);
}

}  // namespace
}  // namespace talvoren::platform
