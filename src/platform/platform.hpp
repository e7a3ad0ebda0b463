// The chat-platform interface through which the gateway drives every chat
// adapter, and the two records that cross it. An adapter may be called from
// the gateway's threads while its own polling thread runs, so implementations
// keep their shared state (HTTP client, polling position, shutdown flag) safe
// to share across threads. The gateway serialises its own calls: no two of
// them reach one adapter at once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "support/channel.hpp"

namespace talvoren::platform {

// One inbound chat message, as an adapter picked it up.
struct IncomingMessage {
  std::string platform;    // the adapter's `name()`; routes typing and the reply
  std::string chat_id;     // decimal, or empty when the platform gave none
  std::string user_id;     // decimal, or empty when there is no sender
  std::string user_name;   // as the adapter derives it
  std::string text;        // the agent turn's input
  std::string message_id;  // decimal; the reply refers to it
};

// One reply. The text goes out as the agent produced it; splitting or
// escaping, where a platform needs it, is the adapter's business.
struct OutgoingMessage {
  std::string chat_id;
  std::string text;
  std::optional<std::string> reply_to;  // the id of the message answered
};

// Room in each adapter's inbound channel; a full channel holds its poller back.
inline constexpr std::size_t kIncomingChannelCapacity = 256;

// The most of a chat API's reply body an adapter keeps (`max_body_bytes` on
// its requests): far above any reply a chat API gives (a `getUpdates` batch
// holds at most 100 updates), so a misbehaving peer cannot make it hold more.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;

using IncomingReceiver = support::Receiver<IncomingMessage>;

class Platform {
 public:
  virtual ~Platform() = default;

  // Fixed for the adapter's life, e.g. "telegram".
  virtual std::string_view name() const = 0;
  // Starts a polling thread and returns the receiving end of its channel.
  virtual std::expected<IncomingReceiver, core::PlatformError> start() = 0;
  virtual std::expected<void, core::PlatformError> send(OutgoingMessage message) = 0;
  virtual std::expected<void, core::PlatformError> send_typing(std::string_view chat_id) = 0;
  // Asks the polling threads to end after their current cycle.
  virtual std::expected<void, core::PlatformError> shutdown() = 0;
};

}  // namespace talvoren::platform
