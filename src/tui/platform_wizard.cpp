// The platform dialogue: Telegram, then Discord, a summary, and the file.
#include "tui/platform_wizard.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <limits>

#include "support/text.hpp"
#include "tui/answers.hpp"
#include "tui/prompts.hpp"

namespace talvoren::tui {
namespace {

// Writes the bytes as they are, with no formatting, to stdout, the same stream the prompts write
// to by default, so their output stays in order.
void say(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The trimmed answer when the prompt gave one that is not empty.
std::optional<std::string> ask_token(std::string_view label) {
  // Nothing comes back when the user presses Esc or Ctrl-C, or when the input is not a terminal;
  // each of these counts as no token.
  auto answer = secret_input(label);
  if (!answer) return std::nullopt;
  std::string token(support::trim(*answer));
  // An answer of only white space counts as no answer, so "   " leaves the platform unconfigured.
  if (token.empty()) return std::nullopt;
  return token;
}

void ask_telegram(PlatformConfig& config) {
  say("\n");
  section_header("Telegram Bot");
  say("  A Telegram bot lets users message your TalVoren agent\n  directly via Telegram.\n");
  say("  (Get a bot token from @BotFather: https://t.me/BotFather)\n");
  say("\n");
  // The default is no, so Enter or the end of the input skips Telegram.
  if (confirm_prompt("Configure Telegram bot?", false)) {
    say("\n");
    // A missing token leaves the field empty, and control falls through to the "skipped" status.
    config.telegram_token = ask_token("Telegram Bot Token");
    if (config.telegram_token) {
      show_status(StatusKind::Success, "Telegram bot token saved");
      return;
    }
  }
  show_status(StatusKind::Info, "Telegram configuration skipped");
}

void ask_discord(PlatformConfig& config) {
  say("\n");
  section_header("Discord Bot");
  say("  A Discord bot lets users message your TalVoren agent\n"
      "  via Discord. Requires a bot token and guild ID.\n");
  say("  (Create a bot at: https://discord.com/developers/applications)\n");
  say("\n");
  if (confirm_prompt("Configure Discord bot?", false)) {
    say("\n");
    config.discord_token = ask_token("Discord Bot Token");
    if (config.discord_token) {
      // The guild is asked for only once a token exists, which keeps the rule that a guild id
      // never stands without `discord_token`.
      if (auto guild =
              text_input("Discord Guild ID (optional — press Enter to skip)", std::nullopt)) {
        // An empty or invalid answer gives no guild id, so "abc" or just Enter is saved without
        // one, and the summary then shows "none".
        config.discord_guild_id = parse_guild_id(support::trim(*guild));
      }
      show_status(StatusKind::Success, "Discord bot configuration saved");
      return;
    }
  }
  show_status(StatusKind::Info, "Discord configuration skipped");
}

void show_summary(const PlatformConfig& config) {
  say("\n");
  section_header("Platform Summary");
  if (config.telegram_token) {
    // Only masked tokens reach the screen here.
    say(fmt::format("  Telegram: ✅ configured (token: {})\n", mask_token(*config.telegram_token)));
  } else {
    say("  Telegram: ❌ not configured\n");
  }
  if (config.discord_token) {
    say(fmt::format("  Discord:  ✅ configured (token: {}, guild: {})\n",
                    mask_token(*config.discord_token),
                    config.discord_guild_id ? std::to_string(*config.discord_guild_id) : "none"));
  } else {
    say("  Discord:  ❌ not configured\n");
  }
}

}  // namespace

std::string mask_token(std::string_view token) {
  if (token.empty()) return "(empty)";
  // With 12 bytes or fewer, only the head is shown; for example, "abcdefghij" becomes "abcd...".
  if (token.size() <= 12) {
    return std::string(token.substr(
               0, support::floor_boundary(token, std::min<std::size_t>(4, token.size())))) +
           "...";
  }
  // From 13 bytes on, the tail starts at byte 9 or later, so it cannot overlap the 8-byte head;
  // for example, "0123456789abcdefghij" becomes "01234567...ghij".
  const std::size_t head = support::floor_boundary(token, 8);
  const std::size_t tail = support::ceil_boundary(token, token.size() - 4);
  return std::string(token.substr(0, head)) + "..." + std::string(token.substr(tail));
}

std::optional<std::uint64_t> parse_guild_id(std::string_view answer) {
  // A larger id would be written as a TOML integer that no reader accepts.
  auto id = parse_unsigned_decimal(answer);
  // "9223372036854775807" is accepted, and "9223372036854775808" gives nothing.
  if (!id || *id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return id;
}

PlatformOutcome run_platform_wizard() {
  say("\n");
  section_header("Platform Configuration");
  say("  TalVoren can connect to messaging platforms to receive\n"
      "  and respond to messages from your users.\n");

  // Telegram is asked about first, then Discord; the summary follows so the user sees both before
  // deciding to save.
  PlatformConfig config;
  ask_telegram(config);
  ask_discord(config);
  show_summary(config);

  say("\n");
  // The default is yes, so Enter or the end of the input saves.
  if (!confirm_prompt("Save platform configuration?", true)) {
    show_status(StatusKind::Info, "Platform configuration cancelled.");
    // A decline is a success that holds no config, which tells it apart from a failure to write.
    return std::nullopt;
  }
  auto path = write_platform_config(config);
  if (!path) return std::unexpected(path.error());

  show_status(StatusKind::Success,
              fmt::format("Platform config saved to {}", support::lossy_utf8(path->native())));
  say("\n");
  section_header("Next Steps");
  say("  Run:  talvoren serve\n"
      "  This starts the gateway server that listens on all configured\n"
      "  platforms and processes messages through your TalVoren agent.\n");
  say("\n");
  // Flushes so that all the text is out before the caller goes on.
  std::fflush(stdout);
  return config;
}

}  // namespace talvoren::tui
