#include "platform/discord_records.hpp"

#include <nlohmann/json.hpp>

#include "support/record_reader.hpp"

namespace talvoren::platform::discord {
namespace {

using support::json::Field;
using support::json::into;
using support::json::RecordSpec;

constexpr Field kChannelFields[] = {{"id", true}, {"name", true}, {"type", true}};
constexpr RecordSpec<GuildChannel> kChannel{"GuildChannel", kChannelFields,
                                            [](GuildChannel& channel, std::size_t field) {
                                              switch (field) {
                                                case 0:
                                                  return into(channel.id);
                                                case 1:
                                                  return into(channel.name);
                                                default:
                                                  return into(channel.type);
                                              }
                                            }};

constexpr Field kUserFields[] = {
    {"id", true}, {"username"}, {"global_name"}, {"discriminator"}, {"bot"}};
constexpr RecordSpec<DiscordUser> kUser{"DiscordUser", kUserFields,
                                        [](DiscordUser& user, std::size_t field) {
                                          switch (field) {
                                            case 0:
                                              return into(user.id);
                                            case 1:
                                              return into(user.username);
                                            case 2:
                                              return into(user.global_name);
                                            case 3:
                                              return into(user.discriminator);
                                            default:
                                              return into(user.bot);
                                          }
                                        }};

constexpr Field kMessageFields[] = {
    {"id", true}, {"channel_id"}, {"author"}, {"content"}, {"timestamp"}};
constexpr RecordSpec<DiscordMessage> kMessage{"DiscordMessage", kMessageFields,
                                              [](DiscordMessage& message, std::size_t field) {
                                                switch (field) {
                                                  case 0:
                                                    return into(message.id);
                                                  case 1:
                                                    return into(message.channel_id);
                                                  case 2:
                                                    return into(message.author, kUser);
                                                  case 3:
                                                    return into(message.content);
                                                  default:
                                                    return into(message.timestamp);
                                                }
                                              }};

template <typename T>
std::expected<std::vector<T>, std::string> collect(std::string_view body,
                                                   const RecordSpec<T>& spec) {
  std::vector<T> list;
  auto read = support::json::read_list<T>(body, spec,
                                          [&](T&& element) { list.push_back(std::move(element)); });
  if (!read) return std::unexpected(std::move(read.error()));
  return list;
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<void, std::string> read_guild_channels(
    std::string_view body, const std::function<void(GuildChannel&&)>& on_channel) {
  return support::json::read_list(body, kChannel, on_channel);
}

std::expected<void, std::string> read_messages(
    std::string_view body, const std::function<void(DiscordMessage&&)>& on_message) {
  return support::json::read_list(body, kMessage, on_message);
}

std::expected<std::vector<GuildChannel>, std::string> parse_guild_channels(std::string_view body) {
  return collect(body, kChannel);
}

std::expected<std::vector<DiscordMessage>, std::string> parse_messages(std::string_view body) {
  return collect(body, kMessage);
}

std::string to_json(const CreateMessagePayload& payload) {
  std::string out = R"({"content":)" + json_string(payload.content);
  if (payload.message_reference)
    out += R"(,"message_reference":{"message_id":)" +
           json_string(payload.message_reference->message_id) + "}";
  out += '}';
  return out;
}

}  // namespace talvoren::platform::discord
