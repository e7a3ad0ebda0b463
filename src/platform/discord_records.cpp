/*
 * Reads the Discord API's channel and message lists, and writes the body of a message post. Each
 * record type is paired with a table of its keys (name, whether the key must be present, the
 * member it fills), and both public readers go through one template. That template turns the
 * caller's callback into the entry list's sink, so every element reaches the caller as it is read.
 */
#include "platform/discord_records.hpp"

#include "support/entry_list.hpp"
#include "support/json_string.hpp"
#include "support/record_reader.hpp"

namespace talvoren::platform::discord {
namespace {

using support::json::Field;
using support::json::member;
using support::json::RecordSpec;

// The second value of each field marks a required key: a channel element lacking "id", "name" or
// "type" reaches the caller as an error.
constexpr Field<GuildChannel> kChannelFields[] = {
    {"id", true, member<&GuildChannel::id>},
    {"name", true, member<&GuildChannel::name>},
    {"type", true, member<&GuildChannel::type>},
};
constexpr RecordSpec<GuildChannel> kChannel{"GuildChannel", kChannelFields};

constexpr Field<DiscordUser> kUserFields[] = {
    {"id", true, member<&DiscordUser::id>},
    {"username", false, member<&DiscordUser::username>},
    {"global_name", false, member<&DiscordUser::global_name>},
    {"discriminator", false, member<&DiscordUser::discriminator>},
    {"bot", false, member<&DiscordUser::bot>},
};
constexpr RecordSpec<DiscordUser> kUser{"DiscordUser", kUserFields};

// "author" is read with the user table, so a nested author without an "id" makes the whole message
// an error.
constexpr Field<DiscordMessage> kMessageFields[] = {
    {"id", true, member<&DiscordMessage::id>},
    {"channel_id", false, member<&DiscordMessage::channel_id>},
    {"author", false, member<&DiscordMessage::author, kUser>},
    {"content", false, member<&DiscordMessage::content>},
    {"timestamp", false, member<&DiscordMessage::timestamp>},
};
constexpr RecordSpec<DiscordMessage> kMessage{"DiscordMessage", kMessageFields};

template <typename T>
std::expected<void, std::string> read_entries(std::string_view body, const RecordSpec<T>& spec,
                                              const std::function<void(ListEntry<T>&&)>& on_entry,
                                              std::size_t max_unnamed,
                                              support::json::Secrets hidden) {
  using Entries = support::json::EntryList<T, std::string>;
  // Repacks the record (or its error) and the element's own "id" into one ListEntry for
  // `on_entry`.
  const typename Entries::Sink hand = [&](std::expected<T, std::string>&& record,
                                          std::optional<std::string>&& id) {
    on_entry({std::move(record), std::move(id)});
  };
  // "id" is the key read from every element, even one that is no record; `max_unnamed` caps the
  // elements that lack it.
  const Entries list{spec, "id", hand, max_unnamed};
  auto read = support::json::read(body, support::json::each(list), hidden);
  // Only whole-body failures arrive here; element errors have already gone to `on_entry`.
  if (!read) return std::unexpected(std::move(read.error().message));
  return {};
}

using support::json_string;

}  // namespace

std::expected<void, std::string> read_channel_entries(
    std::string_view body, const std::function<void(ChannelEntry&&)>& on_entry,
    std::size_t max_unnamed, std::span<const std::string_view> hidden) {
  return read_entries(body, kChannel, on_entry, max_unnamed, hidden);
}

std::expected<void, std::string> read_message_entries(
    std::string_view body, const std::function<void(MessageEntry&&)>& on_entry,
    std::size_t max_unnamed, std::span<const std::string_view> hidden) {
  return read_entries(body, kMessage, on_entry, max_unnamed, hidden);
}

std::string to_json(const CreateMessagePayload& payload) {
  // For content "hi" replying to "42" this builds
  // {"content":"hi","message_reference":{"message_id":"42"}}.
  std::string out = R"({"content":)" + json_string(payload.content);
  if (payload.message_reference)
    out += R"(,"message_reference":{"message_id":)" +
           json_string(payload.message_reference->message_id) + "}";
  out += '}';
  return out;
}

}  // namespace talvoren::platform::discord
