// The Telegram adapter: long-polls the Bot API's `getUpdates` on a detached
// polling thread and hands each text message to the gateway; replies with
// `sendMessage` and shows typing with `sendChatAction`. Copies share the HTTP
// client, the polling position and the shutdown flag, so the polling thread
// works on a copy while the gateway calls `send` and `send_typing` from its
// own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "platform/skip_reporter.hpp"
#include "platform/telegram_records.hpp"
#include "support/http.hpp"

namespace talvoren::platform {

// What the program uses; tests point the root at a loopback server and
// shorten the waits.
struct TelegramOptions {
  std::string api_root = "https://api.telegram.org/";
  std::chrono::seconds long_poll{30};  // the `timeout` the Bot API holds a poll for
  std::chrono::milliseconds client_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds retry_pause{std::chrono::seconds(5)};
  // A poll waits this much longer than the Bot API holds it, so an idle poll
  // ends with the Bot API's empty answer rather than with our time-out.
  std::chrono::milliseconds poll_grace{std::chrono::seconds(10)};
  // What bounds the warnings about unreadable updates reads the time here;
  // none: the steady clock.
  SkipReporter::Clock clock = nullptr;
};

// The Bot API refuses longer texts; counted in UTF-16 code units.
inline constexpr std::size_t kTelegramMessageLimit = 4096;

// A `getUpdates` reply whose envelope read as a success. Its elements are
// read again, one at a time, whenever the batch is walked, so a large batch
// never costs more than its text.
class UpdateBatch {
 public:
  // No error of its elements shows `token`.
  UpdateBatch(std::string body, std::string token)
      : body_(std::move(body)), token_(std::move(token)) {}
  // Hands each element on in order (see `telegram::read_get_updates`).
  void for_each(const std::function<void(telegram::UpdateEntry&&)>& on_entry) const;

 private:
  std::string body_;
  std::string token_;
};

class TelegramPlatform : public Platform {
 public:
  explicit TelegramPlatform(std::string token, TelegramOptions options = {});

  std::string_view name() const override { return "telegram"; }
  std::expected<IncomingReceiver, core::PlatformError> start() override;
  std::expected<void, core::PlatformError> send(OutgoingMessage message) override;
  std::expected<void, core::PlatformError> send_typing(std::string_view chat_id) override;
  std::expected<void, core::PlatformError> shutdown() override;

  // One `getUpdates` long poll for the updates from `offset` on. A batch
  // whose elements do not all read as updates is still a batch when some
  // element's `update_id` reads: the others are skipped when it is walked.
  std::expected<UpdateBatch, core::PlatformError> fetch_updates(std::int64_t offset,
                                                                std::int64_t timeout_seconds) const;
  // One `sendMessage`; without `parse_mode` when `html` is false.
  std::expected<void, core::PlatformError> send_message_internal(
      const std::string& chat_id, const std::string& text, std::optional<std::int64_t> reply_to,
      bool html = true) const;
  std::expected<void, core::PlatformError> send_chat_action(const std::string& chat_id,
                                                            const std::string& action) const;

  const std::string& base_url() const { return base_url_; }
  std::int64_t last_update_id() const;

 private:
  struct Shared {
    Shared(support::HttpClientOptions options, SkipReporter::Clock clock);
    support::HttpClient client;
    mutable std::mutex position_mutex;
    std::int64_t last_update_id = 0;
    std::atomic<bool> shutdown = false;
    // One budget of warnings for all polling threads of the adapter.
    SkipReporter skips;
  };

  struct SendAttempt {
    std::expected<void, core::PlatformError> result;
    int status = 0;  // 0 when no reply came
  };
  SendAttempt post_message(const std::string& chat_id, const std::string& text,
                           std::optional<std::int64_t> reply_to, bool html) const;
  void poll_loop(support::Sender<IncomingMessage> sender) const;
  // Delivers the text messages of one batch that are past `position`, the
  // position the cycle began at; false when the gateway is gone.
  bool deliver(const UpdateBatch& batch, std::int64_t position,
               support::Sender<IncomingMessage>& sender) const;
  // Moves the position up to `update_id` unless it is past it already.
  void record_position(std::int64_t update_id) const;
  // Sends a Bot API request and returns once the reply's head is in; each
  // caller reads the body only where it needs it.
  std::expected<support::HttpBodyStream, support::HttpError> call(
      std::string_view method, const std::vector<std::pair<std::string, std::string>>& fields,
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  std::string token_;
  std::string base_url_;
  TelegramOptions options_;
  std::shared_ptr<Shared> shared_;
};

// The `reply_to_message_id` a reply reference gives: a decimal integer with
// an optional sign, within the signed 64-bit range; otherwise none.
std::optional<std::int64_t> parse_reply_to(const std::optional<std::string>& reply_to);

// The message a `TgMessage` becomes; the text is taken as received.
IncomingMessage to_incoming(const telegram::TgMessage& message);

}  // namespace talvoren::platform
