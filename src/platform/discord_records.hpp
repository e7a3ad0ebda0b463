// The REST records that the Discord adapter exchanges with the Discord API:
// the channel, message and author records it reads (each strictly, unknown
// keys skipped; a list element by element) and the message body it writes.
// Plain values, owned by whoever holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvoren::platform::discord {

// One element of a guild's channel list.
struct GuildChannel {
  std::string id;
  std::string name;
  std::uint8_t type = 0;
};

struct DiscordUser {
  std::string id;
  std::string username;  // empty when the API sent none
  std::optional<std::string> global_name;
  std::optional<std::string> discriminator;
  // Set on bot accounts, the adapter's own included: their messages are not
  // answered, or the bot would answer its own replies for ever.
  std::optional<bool> bot;
};

struct DiscordMessage {
  std::string id;
  std::string channel_id;  // empty when the API sent none
  std::optional<DiscordUser> author;
  std::string content;  // empty when the API sent none
  std::optional<std::string> timestamp;
};

struct MessageReference {
  std::string message_id;
};

// The body of a message post.
struct CreateMessagePayload {
  std::string content;
  std::optional<MessageReference> message_reference;
};

// One element of a list as read: the record, or why the element is none.
// `id` is the element's own "id" when that is a string, read even from an
// element that is no record.
template <typename Record>
struct ListEntry {
  std::expected<Record, std::string> record;
  std::optional<std::string> id;
};
using ChannelEntry = ListEntry<GuildChannel>;
using MessageEntry = ListEntry<DiscordMessage>;

// Read a list element by element, handing each on as soon as it is read
// (none is kept): an element that is no record is handed on with its error
// and does not stop the reading; of those that name no id either, only the
// first `max_unnamed`. The list fails only as a whole: not JSON, no list,
// nested too deep. No error shows any of `hidden`.
std::expected<void, std::string> read_channel_entries(
    std::string_view body, const std::function<void(ChannelEntry&&)>& on_entry,
    std::size_t max_unnamed = SIZE_MAX, std::span<const std::string_view> hidden = {});
std::expected<void, std::string> read_message_entries(
    std::string_view body, const std::function<void(MessageEntry&&)>& on_entry,
    std::size_t max_unnamed = SIZE_MAX, std::span<const std::string_view> hidden = {});

// Compact JSON, "content" first, "message_reference" only when present.
std::string to_json(const CreateMessagePayload& payload);

}  // namespace talvoren::platform::discord
