// The Discord adapter: REST only, as a bot. On start a detached polling
// thread lists one guild's channels once, then fetches each kept channel's
// newest messages every few seconds and hands each new, non-blank message
// from a person to the gateway. Replies are posted as messages that reference
// the one they answer. Copies share the HTTP client, the last-seen ids and
// the shutdown flag, so the polling thread works on a copy while the gateway
// calls `send` and `send_typing` from its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/discord_records.hpp"
#include "platform/platform.hpp"
#include "platform/recent_keys.hpp"
#include "platform/skip_reporter.hpp"
#include "support/http.hpp"

namespace talvoren::platform {

// What the program uses; tests point the root at a loopback server and
// shorten the pause.
struct DiscordOptions {
  std::string api_root = "https://discord.com/api/v10";
  std::chrono::milliseconds poll_pause{std::chrono::seconds(3)};
  std::chrono::milliseconds client_timeout{std::chrono::seconds(30)};
  // Runs on the polling thread after each cycle, before its pause: a cycle
  // over no channels shows nowhere else, so tests wait for it here.
  std::function<void()> on_cycle_end = nullptr;
  // What bounds the warnings about skipped messages reads the time here;
  // none: the steady clock.
  SkipReporter::Clock clock = nullptr;
};

// Discord refuses longer message contents; counted in UTF-16 code units.
inline constexpr std::size_t kDiscordMessageLimit = 2000;

class DiscordPlatform : public Platform {
 public:
  DiscordPlatform(std::string bot_token, std::optional<std::uint64_t> guild_id,
                  DiscordOptions options = {});

  std::string_view name() const override { return "discord"; }
  std::expected<IncomingReceiver, core::PlatformError> start() override;
  std::expected<void, core::PlatformError> send(OutgoingMessage message) override;
  std::expected<void, core::PlatformError> send_typing(std::string_view chat_id) override;
  std::expected<void, core::PlatformError> shutdown() override;

  // The kept text, announcement, stage and forum channels, name to id. A
  // channel record that cannot be read, or whose id could not stand in a
  // request path, is skipped with a warning.
  std::expected<std::map<std::string, std::string>, core::PlatformError> get_guild_channels() const;
  // The channel's newest messages, in the order the API lists them (newest
  // first); of a longer list only the `limit` newest. A message that names
  // no channel gets `channel_id`. An element that is no message, or whose
  // channel id could not stand in a request path, comes with its error (and
  // its id when it has one) in place of the message. Elements whose id is no
  // message id come after the others with their error, and never count
  // among the newest; of those, and of those without an id, only the first
  // `limit` each.
  std::expected<std::vector<discord::MessageEntry>, core::PlatformError> fetch_channel_messages(
      const std::string& channel_id, std::uint8_t limit) const;
  // One message post; the reply's body is not read.
  std::expected<void, core::PlatformError> send_message_internal(
      const std::string& channel_id, const std::string& content,
      const std::optional<std::string>& reply_to) const;
  std::expected<void, core::PlatformError> trigger_typing(const std::string& channel_id) const;

  // The greatest message id of the channel seen so far.
  std::optional<std::string> last_seen(const std::string& channel_id) const;

 private:
  struct Shared {
    Shared(support::HttpClientOptions options, SkipReporter::Clock clock);
    support::HttpClient client;
    mutable std::mutex last_seen_mutex;
    std::map<std::string, std::string> last_seen;
    std::atomic<bool> shutdown = false;
    // A skipped message is reported once, not on every fetch that lists it,
    // and the reports of all polling threads share one budget.
    RecentKeys reported;
    SkipReporter skips;
  };

  support::HttpRequest get(std::string url) const;
  support::HttpRequest post(std::string url) const;
  void poll_loop(support::Sender<IncomingMessage> sender) const;
  // Fetches one channel and delivers what is new; false when the gateway is gone.
  bool poll_channel(const std::string& channel_id, support::Sender<IncomingMessage>& sender) const;

  // The URL of `rest` under the channel's path; a failure, and no URL, when
  // `channel_id` is no channel id.
  std::expected<std::string, core::PlatformError> channel_url(const std::string& channel_id,
                                                              std::string_view rest) const;
  // WARN "Skipping unreadable Discord {kind} {id}: {error}".
  void report_unreadable(std::string_view kind, const std::optional<std::string>& id,
                         std::string_view error) const;
  // Reports a message of the channel that is skipped, unless it was lately.
  void report_skipped(const std::string& channel_id, const discord::MessageEntry& entry,
                      SkipReporter::Batch& skips) const;

  std::string bot_token_;
  std::string base_url_;
  std::optional<std::string> guild_id_;
  DiscordOptions options_;
  std::shared_ptr<Shared> shared_;
};

// Whether `id` may stand in a request path as a channel id: 1 to 20 ASCII
// digits, as every Discord id is.
bool is_channel_id(std::string_view id);

// The number a message id stands for: 1 to 20 ASCII digits without a leading
// zero, at most 2^64 - 1, as every Discord id is; none for any other text.
std::optional<std::uint64_t> message_id_value(std::string_view id);

// The message a fetched `DiscordMessage` becomes, with its trimmed content.
IncomingMessage to_incoming(const discord::DiscordMessage& message, std::string_view text);

}  // namespace talvoren::platform
