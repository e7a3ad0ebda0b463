#include "platform/telegram.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <limits>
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
using telegram::TgMessage;
using telegram::TgUpdate;

constexpr std::string_view kTarget = "talvoren_platform::telegram";
// What the Bot API sent, as a log field or an error text may show it. A web
// server's error page quotes the request path, and the token stands in it,
// maybe encoded, maybe only its part after the colon.
std::string quoted(std::string_view text, std::string_view token) {
  return support::quote_peer_text(text, support::credential_secrets(token));
}

std::string base_url_for(const std::string& api_root, const std::string& token) {
  const bool prefixed = token.starts_with("bot") || token.starts_with("Bot");
  return api_root + (prefixed ? "" : "bot") + token;
}

}  // namespace

std::optional<std::int64_t> parse_reply_to(const std::optional<std::string>& reply_to) {
  if (!reply_to) return std::nullopt;
  std::string_view digits = *reply_to;
  // from_chars takes a '-' itself but no '+', and never white space.
  const std::string_view unsigned_part =
      digits.starts_with('+') || digits.starts_with('-') ? digits.substr(1) : digits;
  if (unsigned_part.empty() || !std::isdigit(static_cast<unsigned char>(unsigned_part.front())))
    return std::nullopt;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

IncomingMessage to_incoming(const TgMessage& message) {
  IncomingMessage incoming;
  incoming.platform = "telegram";
  if (message.chat) incoming.chat_id = std::to_string(message.chat->id);
  if (message.from) {
    incoming.user_id = std::to_string(message.from->id);
    incoming.user_name = message.from->username.value_or(message.from->first_name);
  }
  incoming.text = message.text.value_or("");
  incoming.message_id = std::to_string(message.message_id);
  return incoming;
}

TelegramPlatform::Shared::Shared(support::HttpClientOptions options, SkipReporter::Clock clock)
    : client(options),
      skips(
          [](std::size_t held) {
            log::warn(kTarget, "Skipped {} more unreadable Telegram updates", held);
          },
          std::move(clock)) {}

TelegramPlatform::TelegramPlatform(std::string token, TelegramOptions options)
    : token_(std::move(token)),
      base_url_(base_url_for(options.api_root, token_)),
      options_(std::move(options)),
      shared_(std::make_shared<Shared>(support::HttpClientOptions{options_.client_timeout, {}},
                                       options_.clock)) {}

std::int64_t TelegramPlatform::last_update_id() const {
  std::lock_guard lock(shared_->position_mutex);
  return shared_->last_update_id;
}

std::expected<IncomingReceiver, PlatformError> TelegramPlatform::start() {
  log::info(kTarget, "Starting Telegram long-polling adapter");
  shared_->shutdown = false;
  auto [sender, receiver] = support::make_channel<IncomingMessage>(kIncomingChannelCapacity);
  std::thread([self = *this, sender = std::move(sender)]() mutable {
    self.poll_loop(std::move(sender));
  }).detach();
  log::info(kTarget, "Telegram polling loop spawned");
  return std::move(receiver);
}

std::expected<void, PlatformError> TelegramPlatform::shutdown() {
  log::info(kTarget, "Shutting down Telegram adapter");
  shared_->shutdown = true;
  return {};
}

std::expected<support::HttpBodyStream, support::HttpError> TelegramPlatform::call(
    std::string_view method, const std::vector<std::pair<std::string, std::string>>& fields,
    std::optional<std::chrono::milliseconds> timeout) const {
  support::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/{}", base_url_, method);
  request.form_body(fields);
  request.timeout = timeout;
  request.max_body_bytes = kMaxReplyBytes;
  return shared_->client.open_stream(request);
}

void UpdateBatch::for_each(const std::function<void(telegram::UpdateEntry&&)>& on_entry) const {
  // The text read as an envelope once already, so it reads the same again.
  (void)telegram::read_get_updates(body_, on_entry, support::credential_secrets(token_));
}

std::expected<UpdateBatch, PlatformError> TelegramPlatform::fetch_updates(
    std::int64_t offset, std::int64_t timeout_seconds) const {
  auto reply = call("getUpdates",
                    {{"offset", std::to_string(offset)},
                     {"timeout", std::to_string(timeout_seconds)},
                     {"allowed_updates", R"(["message"])"}},
                    std::chrono::seconds(timeout_seconds) + options_.poll_grace);
  if (!reply) {
    log::event(log::Level::Error, kTarget, "Telegram getUpdates request failed",
               {log::plain("error", reply.error().text())});
    return std::unexpected(PlatformError::network(reply.error()));
  }
  // Once the head is in, every failure (a time-out too) is the body's.
  auto body = reply->read_all();
  if (!body) {
    log::event(log::Level::Error, kTarget, "Failed to read Telegram response body",
               {log::plain("error", body.error().text())});
    return std::unexpected(PlatformError::network(body.error()));
  }
  if (!support::is_success_status(reply->status())) {
    const std::string shown = quoted(*body, token_);
    log::event(log::Level::Warn, kTarget, "Telegram API returned non-success status",
               {log::plain("status", status_display(reply->status())), log::plain("body", shown)});
    return std::unexpected(
        PlatformError(PlatformError::Kind::SendFailed, http_status_error(reply->status(), shown)));
  }
  // A first reading checks the envelope and keeps nothing of the updates.
  const auto keep_nothing = [](telegram::UpdateEntry&&) {};
  auto envelope =
      telegram::read_get_updates(*body, keep_nothing, support::credential_secrets(token_));
  // Elements that are no updates are skipped, but only in a batch that says
  // which updates they were, so that the position can move past them.
  std::optional<std::string> unreadable;
  if (!envelope)
    unreadable = std::move(envelope.error());
  else if (envelope->broken && (!envelope->ids_read || !envelope->ok))
    unreadable = std::move(*envelope->broken);
  if (unreadable) {
    const std::string error = quoted(*unreadable, token_);
    log::event(log::Level::Error, kTarget, "Failed to parse Telegram getUpdates response",
               {log::plain("error", error), log::plain("body", quoted(*body, token_))});
    return std::unexpected(
        PlatformError(PlatformError::Kind::SendFailed, fmt::format("JSON parse error: {}", error)));
  }
  if (!envelope->ok) {
    const std::string description = quoted(envelope->description.value_or(""), token_);
    log::event(log::Level::Warn, kTarget, "Telegram API returned ok=false",
               {log::plain("description", description)});
    return std::unexpected(
        PlatformError(PlatformError::Kind::SendFailed, fmt::format("API error: {}", description)));
  }
  return UpdateBatch(std::move(*body), token_);
}

void TelegramPlatform::poll_loop(support::Sender<IncomingMessage> sender) const {
  while (true) {
    if (shared_->shutdown) {
      log::info(kTarget, "Telegram polling loop stopped");
      return;
    }
    // An id at the top of the range (no real one comes near it) keeps the
    // offset there rather than wrapping it to the most negative value, which
    // the Bot API would read as "count from the end".
    const std::int64_t last = last_update_id();
    const std::int64_t offset = last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
    auto batch = fetch_updates(offset, options_.long_poll.count());
    if (!batch) {
      log::event(log::Level::Warn, kTarget, "Telegram poll error, retrying in 5s",
                 {log::plain("error", batch.error().display())});
      std::this_thread::sleep_for(options_.retry_pause);
      continue;
    }
    if (!deliver(*batch, last, sender)) {
      log::warn(kTarget, "Telegram receiver channel closed");
      return;
    }
  }
}

void TelegramPlatform::record_position(std::int64_t update_id) const {
  std::lock_guard lock(shared_->position_mutex);
  if (update_id >= shared_->last_update_id) shared_->last_update_id = update_id;
}

bool TelegramPlatform::deliver(const UpdateBatch& batch, std::int64_t position,
                               support::Sender<IncomingMessage>& sender) const {
  bool receiver_open = true;
  SkipReporter::Batch skips(shared_->skips);
  batch.for_each([&](telegram::UpdateEntry&& entry) {
    if (!receiver_open) return;
    // An update the position already covers was handled in an earlier cycle
    // (or stands at the top of the range, which the offset cannot pass): a
    // peer that sends it again gets no second answer.
    if (entry.update_id && *entry.update_id <= position) return;
    // The position moves before the content is looked at, so updates that
    // carry nothing for us, or cannot be read, are not asked for again.
    if (entry.update_id) record_position(*entry.update_id);
    if (!entry.update) {
      skips.skip([&] {
        const std::string error = quoted(entry.update.error(), token_);
        if (entry.update_id)
          log::warn(kTarget, "Skipping unreadable Telegram update {}: {}", *entry.update_id, error);
        else
          log::warn(kTarget, "Skipping unreadable Telegram update: {}", error);
      });
      return;
    }
    TgUpdate& update = *entry.update;
    const std::optional<TgMessage>* kinds[] = {&update.message, &update.edited_message,
                                               &update.channel_post, &update.edited_channel_post};
    const TgMessage* message = nullptr;
    for (const auto* kind : kinds)
      if (*kind) {
        message = &**kind;
        break;
      }
    if (!message) return;
    IncomingMessage incoming = to_incoming(*message);
    if (support::trim(incoming.text).empty()) return;
    receiver_open = sender.send(std::move(incoming));
  });
  skips.finish();
  return receiver_open;
}

std::expected<void, PlatformError> TelegramPlatform::send_chat_action(
    const std::string& chat_id, const std::string& action) const {
  auto reply = call("sendChatAction", {{"chat_id", chat_id}, {"action", action}});
  if (!reply) {
    log::event(log::Level::Debug, kTarget, "Telegram sendChatAction failed (non-critical)",
               {log::plain("error", reply.error().text())});
    return std::unexpected(PlatformError::network(reply.error()));
  }
  // The body is never read: the reply is dropped with the transfer.
  if (!support::is_success_status(reply->status()))
    log::event(log::Level::Debug, kTarget, "Telegram sendChatAction non-success (ignored)",
               {log::plain("status", status_display(reply->status()))});
  return {};
}

std::expected<void, PlatformError> TelegramPlatform::send_typing(std::string_view chat_id) {
  return send_chat_action(std::string(chat_id), "typing");
}

std::expected<void, PlatformError> TelegramPlatform::send_message_internal(
    const std::string& chat_id, const std::string& text, std::optional<std::int64_t> reply_to,
    bool html) const {
  return post_message(chat_id, text, reply_to, html).result;
}

TelegramPlatform::SendAttempt TelegramPlatform::post_message(const std::string& chat_id,
                                                             const std::string& text,
                                                             std::optional<std::int64_t> reply_to,
                                                             bool html) const {
  std::vector<std::pair<std::string, std::string>> fields{{"chat_id", chat_id}, {"text", text}};
  if (html) fields.emplace_back("parse_mode", "HTML");
  if (reply_to) fields.emplace_back("reply_to_message_id", std::to_string(*reply_to));
  auto reply = call("sendMessage", fields);
  if (!reply) {
    log::event(log::Level::Error, kTarget, "Telegram sendMessage request failed",
               {log::plain("error", reply.error().text())});
    return {std::unexpected(PlatformError::network(reply.error())), 0};
  }
  const int status = reply->status();
  // A refusal's body is its explanation; an acceptance's is never read, so
  // however long it is, or if it never ends, the message counts as sent.
  if (!support::is_success_status(status)) {
    auto read = reply->read_all();
    const std::string body = read ? quoted(*read, token_) : std::string();
    log::event(log::Level::Warn, kTarget, "Telegram sendMessage failed",
               {log::plain("status", status_display(status)), log::plain("body", body)});
    return {std::unexpected(
                PlatformError(PlatformError::Kind::SendFailed, http_status_error(status, body))),
            status};
  }
  log::event(log::Level::Debug, kTarget, "Telegram message sent",
             {log::plain("chat_id", chat_id), log::plain("text_len", std::to_string(text.size()))});
  return {{}, status};
}

std::expected<void, PlatformError> TelegramPlatform::send(OutgoingMessage message) {
  const std::optional<std::int64_t> reply_to = parse_reply_to(message.reply_to);
  const auto parts = split_utf16_parts(message.text, kTelegramMessageLimit);
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::string part(parts[index]);
    // Only the first part answers the message; the rest follow it.
    const auto reference = index == 0 ? reply_to : std::nullopt;
    SendAttempt sent = post_message(message.chat_id, part, reference, true);
    // HTML mode refuses a text whose "<" or "&" is not markup: such a part
    // goes out once more as plain text rather than being lost.
    if (sent.status == 400) sent = post_message(message.chat_id, part, reference, false);
    if (!sent.result) return sent.result;
  }
  return {};
}

}  // namespace talvoren::platform
