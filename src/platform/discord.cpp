#include "platform/discord.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <thread>

#include "platform/http_status.hpp"
#include "platform/message_parts.hpp"
#include "support/log.hpp"
#include "support/peer_text.hpp"
#include "support/text.hpp"

namespace talvoren::platform {
namespace {

namespace log = support::log;
using core::PlatformError;
using discord::DiscordMessage;
using discord::MessageEntry;
using support::HttpBodyStream;

constexpr std::string_view kTarget = "talvoren_platform::discord";
constexpr std::uint8_t kFetchLimit = 5;
// Text, announcement, stage and forum channels.
constexpr std::uint8_t kKeptChannelTypes[] = {0, 5, 13, 15};
constexpr std::size_t kMaxIdDigits = 20;  // 2^64 has 20 digits
// Unreadable channel records reported: more than a guild may hold.
constexpr std::size_t kMaxReportedChannels = 500;
constexpr std::string_view kNotAChannelId = "invalid channel id: expected 1 to 20 ASCII digits";
constexpr std::string_view kNotAMessageId =
    "invalid message id: expected a number from 1 to 18446744073709551615";
// Skipped messages remembered as reported: far more than the few a channel
// lists, for every channel of a large guild.
constexpr std::size_t kRememberedReports = 4096;
bool is_auth_failure(int status) { return status == 401 || status == 403; }

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A peer's text as a log line or an error text may show it. An error page
// may quote the request's Authorization header, and the token, or a part of
// it, stands in it.
std::string quoted(std::string_view text, std::string_view token) {
  return support::quote_peer_text(text, support::credential_secrets(token));
}

// An error reply's body as a log field or an error text may show it; empty
// when it cannot be read.
std::string error_body(HttpBodyStream& stream, std::string_view token) {
  auto body = stream.read_all();
  return body ? quoted(*body, token) : std::string();
}

std::vector<log::Field> status_fields(int status, const std::string& body) {
  return {log::plain("status", status_display(status)), log::plain("body", body)};
}

// `error` may quote the reply it could not read.
PlatformError parse_failure(std::string_view line, std::string_view error, std::string_view token) {
  const std::string shown = quoted(error, token);
  log::event(log::Level::Error, kTarget, std::string(line), {log::plain("error", shown)});
  return PlatformError(PlatformError::Kind::SendFailed, fmt::format("JSON parse error: {}", shown));
}

}  // namespace

bool is_channel_id(std::string_view id) { return id.size() <= kMaxIdDigits && all_digits(id); }

std::optional<std::uint64_t> message_id_value(std::string_view id) {
  if (id.size() > kMaxIdDigits || !all_digits(id) || id.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return value;
}

IncomingMessage to_incoming(const DiscordMessage& message, std::string_view text) {
  IncomingMessage incoming;
  incoming.platform = "discord";
  incoming.chat_id = message.channel_id;
  if (message.author) {
    incoming.user_id = message.author->id;
    incoming.user_name = message.author->global_name.value_or(message.author->username);
  }
  incoming.text = std::string(text);
  incoming.message_id = message.id;
  return incoming;
}

DiscordPlatform::Shared::Shared(support::HttpClientOptions options, SkipReporter::Clock clock)
    : client(options),
      reported(kRememberedReports),
      skips(
          [](std::size_t held) {
            log::warn(kTarget, "Skipped {} more unreadable Discord messages", held);
          },
          std::move(clock)) {}

DiscordPlatform::DiscordPlatform(std::string bot_token, std::optional<std::uint64_t> guild_id,
                                 DiscordOptions options)
    : bot_token_(std::move(bot_token)),
      base_url_(options.api_root),
      guild_id_(guild_id ? std::optional(std::to_string(*guild_id)) : std::nullopt),
      options_(std::move(options)),
      shared_(std::make_shared<Shared>(support::HttpClientOptions{options_.client_timeout, {}},
                                       options_.clock)) {}

std::optional<std::string> DiscordPlatform::last_seen(const std::string& channel_id) const {
  std::lock_guard lock(shared_->last_seen_mutex);
  auto found = shared_->last_seen.find(channel_id);
  if (found == shared_->last_seen.end()) return std::nullopt;
  return found->second;
}

support::HttpRequest DiscordPlatform::get(std::string url) const {
  support::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.header("Authorization", "Bot " + bot_token_);
  request.header("User-Agent", "TalVoren/2.0");
  request.max_body_bytes = kMaxReplyBytes;
  return request;
}

support::HttpRequest DiscordPlatform::post(std::string url) const {
  support::HttpRequest request = get(std::move(url));
  request.method = "POST";
  request.header("Content-Type", "application/json");
  return request;
}

std::expected<std::string, PlatformError> DiscordPlatform::channel_url(
    const std::string& channel_id, std::string_view rest) const {
  if (!is_channel_id(channel_id))
    return std::unexpected(
        PlatformError(PlatformError::Kind::SendFailed, std::string(kNotAChannelId)));
  return fmt::format("{}/channels/{}/{}", base_url_, channel_id, rest);
}

void DiscordPlatform::report_unreadable(std::string_view kind, const std::optional<std::string>& id,
                                        std::string_view error) const {
  if (id && !id->empty())
    log::warn(kTarget, "Skipping unreadable Discord {} {}: {}", kind, quoted(*id, bot_token_),
              quoted(error, bot_token_));
  else
    log::warn(kTarget, "Skipping unreadable Discord {}: {}", kind, quoted(error, bot_token_));
}

void DiscordPlatform::report_skipped(const std::string& channel_id, const MessageEntry& entry,
                                     SkipReporter::Batch& skips) const {
  // An element without an id is known by its error: the same one listed
  // again fails the same way.
  const std::string& error = entry.record.error();
  const std::string key = entry.id ? fmt::format("{}\nid\n{}", channel_id, *entry.id)
                                   : fmt::format("{}\nerror\n{}", channel_id, error);
  if (!shared_->reported.first_time(key)) return;
  skips.skip([&] { report_unreadable("message", entry.id, error); });
}

std::expected<IncomingReceiver, PlatformError> DiscordPlatform::start() {
  log::info(kTarget, "Starting Discord REST polling adapter");
  shared_->shutdown = false;
  auto [sender, receiver] = support::make_channel<IncomingMessage>(kIncomingChannelCapacity);
  std::thread([self = *this, sender = std::move(sender)]() mutable {
    self.poll_loop(std::move(sender));
  }).detach();
  log::info(kTarget, "Discord polling loop spawned with 0 channels");
  return std::move(receiver);
}

std::expected<void, PlatformError> DiscordPlatform::shutdown() {
  log::info(kTarget, "Shutting down Discord adapter");
  shared_->shutdown = true;
  return {};
}

std::expected<std::map<std::string, std::string>, PlatformError>
DiscordPlatform::get_guild_channels() const {
  if (!guild_id_)
    return std::unexpected(
        PlatformError(PlatformError::Kind::Unavailable, "No guild_id configured"));
  auto reply =
      shared_->client.open_stream(get(fmt::format("{}/guilds/{}/channels", base_url_, *guild_id_)));
  if (!reply) {
    log::event(log::Level::Error, kTarget, "Discord GET guild channels failed",
               {log::plain("error", reply.error().text())});
    return std::unexpected(PlatformError::network(reply.error()));
  }
  if (!support::is_success_status(reply->status())) {
    const std::string body = error_body(*reply, bot_token_);
    log::event(log::Level::Warn, kTarget, "Discord guild channels error",
               status_fields(reply->status(), body));
    return std::unexpected(
        PlatformError(PlatformError::Kind::SendFailed, http_status_error(reply->status(), body)));
  }
  // A body cut off, too long or too slow is reported as an unreadable list.
  auto body = reply->read_all();
  if (!body)
    return std::unexpected(
        parse_failure("Failed to parse guild channels response", body.error().text(), bot_token_));
  // Reported only once the whole list has read: a list that fails as a
  // whole fails discovery, as before, without a line per element. Of a
  // list of millions of bad elements, a few hundred lines tell enough.
  std::map<std::string, std::string> kept;
  std::vector<discord::ChannelEntry> skipped;
  auto skip = [&](discord::ChannelEntry&& entry) {
    if (skipped.size() < kMaxReportedChannels) skipped.push_back(std::move(entry));
  };
  auto read = discord::read_channel_entries(
      *body,
      [&](discord::ChannelEntry&& entry) {
        if (!entry.record) {
          skip(std::move(entry));
          return;
        }
        discord::GuildChannel& channel = *entry.record;
        if (std::ranges::find(kKeptChannelTypes, channel.type) == std::end(kKeptChannelTypes))
          return;
        if (!is_channel_id(channel.id)) {
          skip({std::unexpected(std::string(kNotAChannelId)), std::move(channel.id)});
          return;
        }
        kept.insert_or_assign(std::move(channel.name), std::move(channel.id));
      },
      kMaxReportedChannels, support::credential_secrets(bot_token_));
  if (!read)
    return std::unexpected(
        parse_failure("Failed to parse guild channels response", read.error(), bot_token_));
  for (const auto& entry : skipped) report_unreadable("channel", entry.id, entry.record.error());
  return kept;
}

std::expected<std::vector<MessageEntry>, PlatformError> DiscordPlatform::fetch_channel_messages(
    const std::string& channel_id, std::uint8_t limit) const {
  auto url = channel_url(channel_id, fmt::format("messages?limit={}", limit));
  if (!url) return std::unexpected(std::move(url.error()));
  auto reply = shared_->client.open_stream(get(std::move(*url)));
  if (!reply) {
    log::event(log::Level::Error, kTarget, "Discord GET channel messages failed",
               {log::plain("error", reply.error().text())});
    return std::unexpected(PlatformError::network(reply.error()));
  }
  if (!support::is_success_status(reply->status())) {
    const int status = reply->status();
    const std::string body = error_body(*reply, bot_token_);
    if (is_auth_failure(status)) {
      log::event(log::Level::Warn, kTarget, "Discord auth error", status_fields(status, body));
      return std::unexpected(
          PlatformError(PlatformError::Kind::AuthFailed, http_status_error(status, body)));
    }
    log::event(log::Level::Warn, kTarget, "Discord API error", status_fields(status, body));
    return std::unexpected(
        PlatformError(PlatformError::Kind::SendFailed, http_status_error(status, body)));
  }
  // A body cut off, too long or too slow is reported as an unreadable list.
  auto body = reply->read_all();
  if (!body)
    return std::unexpected(parse_failure("Failed to parse Discord messages response",
                                         body.error().text(), bot_token_));
  // Only the newest `limit` are kept (all of them in a reply of the size
  // asked for), in the order received, so a reply of a great many small
  // messages costs no more than the few asked for. An element that is no
  // message counts by its id; of those without one, the first `limit`. An
  // id that is no message id cannot be placed among the others: of those,
  // the first `limit` go with the ones without an id, to be reported.
  std::vector<MessageEntry> kept;
  std::vector<MessageEntry> unnamed;
  std::size_t misnamed = 0;
  auto read = discord::read_message_entries(
      *body,
      [&](MessageEntry&& entry) {
        if (entry.record && entry.record->channel_id.empty())
          entry.record->channel_id = channel_id;
        else if (entry.record && !is_channel_id(entry.record->channel_id))
          entry.record = std::unexpected(std::string(kNotAChannelId));
        if (!entry.id) {
          unnamed.push_back(std::move(entry));
          return;
        }
        const auto value = message_id_value(*entry.id);
        if (!value) {
          if (misnamed++ >= limit) return;
          entry.record = std::unexpected(std::string(kNotAMessageId));
          unnamed.push_back(std::move(entry));
          return;
        }
        if (kept.size() < limit) {
          kept.push_back(std::move(entry));
          return;
        }
        auto oldest = std::ranges::min_element(kept, {}, [](const MessageEntry& kept_entry) {
          return *message_id_value(*kept_entry.id);
        });
        if (oldest == kept.end() || *value <= *message_id_value(*oldest->id)) return;
        kept.erase(oldest);
        kept.push_back(std::move(entry));
      },
      limit, support::credential_secrets(bot_token_));
  if (!read)
    return std::unexpected(
        parse_failure("Failed to parse Discord messages response", read.error(), bot_token_));
  std::ranges::move(unnamed, std::back_inserter(kept));
  return kept;
}

std::expected<void, PlatformError> DiscordPlatform::send_message_internal(
    const std::string& channel_id, const std::string& content,
    const std::optional<std::string>& reply_to) const {
  auto url = channel_url(channel_id, "messages");
  if (!url) return std::unexpected(std::move(url.error()));
  discord::CreateMessagePayload payload{content, std::nullopt};
  if (reply_to) payload.message_reference = discord::MessageReference{*reply_to};
  support::HttpRequest request = post(std::move(*url));
  request.body = discord::to_json(payload);
  auto reply = shared_->client.open_stream(request);
  if (!reply) {
    log::event(log::Level::Error, kTarget, "Discord POST message failed",
               {log::plain("error", reply.error().text())});
    return std::unexpected(PlatformError::network(reply.error()));
  }
  const int status = reply->status();
  if (support::is_success_status(status)) {
    log::event(log::Level::Debug, kTarget, "Discord message sent",
               {log::plain("channel_id", channel_id),
                log::plain("content_len", std::to_string(content.size()))});
    return {};
  }
  const std::string body = error_body(*reply, bot_token_);
  if (is_auth_failure(status))
    return std::unexpected(
        PlatformError(PlatformError::Kind::AuthFailed, http_status_error(status, body)));
  log::event(log::Level::Warn, kTarget, "Discord sendMessage failed", status_fields(status, body));
  return std::unexpected(
      PlatformError(PlatformError::Kind::SendFailed, http_status_error(status, body)));
}

std::expected<void, PlatformError> DiscordPlatform::trigger_typing(
    const std::string& channel_id) const {
  auto url = channel_url(channel_id, "typing");
  if (!url) return std::unexpected(std::move(url.error()));
  auto reply = shared_->client.open_stream(post(std::move(*url)));
  if (!reply) {
    log::event(log::Level::Debug, kTarget, "Discord typing indicator failed (non-critical)",
               {log::plain("error", reply.error().text())});
    return std::unexpected(PlatformError::network(reply.error()));
  }
  if (!support::is_success_status(reply->status()))
    log::event(log::Level::Debug, kTarget, "Discord typing indicator non-success (ignored)",
               {log::plain("status", status_display(reply->status()))});
  return {};
}

std::expected<void, PlatformError> DiscordPlatform::send_typing(std::string_view chat_id) {
  return trigger_typing(std::string(chat_id));
}

std::expected<void, PlatformError> DiscordPlatform::send(OutgoingMessage message) {
  // Discord refuses a longer content outright, so a long reply goes out in
  // parts; only the first answers the message, the rest follow it.
  const auto parts = split_utf16_parts(message.text, kDiscordMessageLimit);
  for (std::size_t index = 0; index < parts.size(); ++index) {
    auto sent = send_message_internal(message.chat_id, std::string(parts[index]),
                                      index == 0 ? message.reply_to : std::nullopt);
    if (!sent) return sent;
  }
  return {};
}

void DiscordPlatform::poll_loop(support::Sender<IncomingMessage> sender) const {
  // Discovery runs once: channels created later, or a guild that could not be
  // listed, stay unseen until the adapter is started again.
  std::vector<std::string> channels;
  if (auto discovered = get_guild_channels()) {
    log::event(log::Level::Info, kTarget, "Discovered Discord guild channels",
               {log::plain("count", std::to_string(discovered->size()))});
    for (auto& [name, id] : *discovered) channels.push_back(std::move(id));
  } else {
    log::warn(kTarget,
              "No guild channels discovered — Discord adapter will listen for no channels");
  }
  while (true) {
    if (shared_->shutdown) {
      log::info(kTarget, "Discord polling loop stopped");
      return;
    }
    for (const std::string& channel : channels) {
      if (shared_->shutdown) break;
      if (!poll_channel(channel, sender)) {
        log::warn(kTarget, "Discord receiver channel closed");
        return;
      }
    }
    if (options_.on_cycle_end) options_.on_cycle_end();
    std::this_thread::sleep_for(options_.poll_pause);
  }
}

bool DiscordPlatform::poll_channel(const std::string& channel_id,
                                   support::Sender<IncomingMessage>& sender) const {
  auto messages = fetch_channel_messages(channel_id, kFetchLimit);
  if (!messages) {
    // The last-seen id stays, so the next cycle asks for the same messages.
    log::event(
        log::Level::Debug, kTarget, "Discord poll error (skipping channel)",
        {log::plain("error", messages.error().display()), log::plain("channel", channel_id)});
    return true;
  }
  const std::optional<std::string> seen = last_seen(channel_id);
  const std::optional<std::uint64_t> seen_value =
      seen ? message_id_value(*seen) : std::optional<std::uint64_t>();
  SkipReporter::Batch skips(shared_->skips);
  // An element without a message id cannot be placed before or after the
  // last-seen one, and never becomes it: it is reported, once.
  std::vector<std::pair<std::uint64_t, const MessageEntry*>> fresh;
  for (const MessageEntry& entry : *messages) {
    const auto value = entry.id ? message_id_value(*entry.id) : std::nullopt;
    if (!value) {
      report_skipped(channel_id, entry, skips);
      continue;
    }
    if (!seen_value || *value > *seen_value) fresh.emplace_back(*value, &entry);
  }
  // Oldest first, whatever order the list is in, and each id once, so the
  // last-seen id only ever grows and nothing is delivered twice.
  std::ranges::stable_sort(fresh, {}, [](const auto& item) { return item.first; });
  std::optional<std::string> newest = seen;
  std::optional<std::uint64_t> newest_value = seen_value;
  bool open = true;
  for (const auto& [value, entry] : fresh) {
    if (newest_value && value <= *newest_value) continue;
    newest_value = value;
    newest = entry->id;
    if (!entry->record) {
      report_skipped(channel_id, *entry, skips);
      continue;
    }
    const DiscordMessage& message = *entry->record;
    if (message.author && message.author->bot.value_or(false)) continue;
    const std::string_view text = support::trim(message.content);
    if (text.empty()) continue;
    if (!sender.send(to_incoming(message, text))) {
      open = false;
      break;
    }
  }
  skips.finish();
  if (!open) return false;
  if (newest != seen) {
    std::lock_guard lock(shared_->last_seen_mutex);
    shared_->last_seen.insert_or_assign(channel_id, *newest);
  }
  return true;
}

}  // namespace talvoren::platform
