#include "platform/discord_records.hpp"

#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"

namespace talvoren::platform::discord {
namespace {

using json::assign;
using json::Field;
using json::JsonNode;
using json::read_optional;
using json::read_string;

template <typename T>
using Read = std::expected<T, std::string>;

Read<GuildChannel> read_channel(const JsonNode& value) {
  static constexpr Field kFields[] = {{"id", true}, {"name", true}, {"type", true}};
  GuildChannel channel;
  auto read =
      json::read_record(value, "GuildChannel", kFields, [&](std::size_t field, const JsonNode& v) {
        switch (field) {
          case 0:
            return assign(channel.id, read_string(v));
          case 1:
            return assign(channel.name, read_string(v));
          default: {
            auto type = json::read_integer_in(v, 0, 255, "u8");
            if (!type) return json::ReadResult(std::unexpected(std::move(type.error())));
            channel.type = static_cast<std::uint8_t>(*type);
            return json::ReadResult();
          }
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return channel;
}

Read<DiscordUser> read_user(const JsonNode& value) {
  static constexpr Field kFields[] = {
      {"id", true}, {"username"}, {"global_name"}, {"discriminator"}, {"bot"}};
  DiscordUser user;
  auto read =
      json::read_record(value, "DiscordUser", kFields, [&](std::size_t field, const JsonNode& v) {
        switch (field) {
          case 0:
            return assign(user.id, read_string(v));
          case 1:
            return assign(user.username, read_string(v));
          case 2:
            return assign(user.global_name, read_optional(v, read_string));
          case 3:
            return assign(user.discriminator, read_optional(v, read_string));
          default:
            return assign(user.bot, read_optional(v, json::read_bool));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return user;
}

Read<DiscordMessage> read_message(const JsonNode& value) {
  static constexpr Field kFields[] = {
      {"id", true}, {"channel_id"}, {"author"}, {"content"}, {"timestamp"}};
  DiscordMessage message;
  auto read = json::read_record(
      value, "DiscordMessage", kFields, [&](std::size_t field, const JsonNode& v) {
        switch (field) {
          case 0:
            return assign(message.id, read_string(v));
          case 1:
            return assign(message.channel_id, read_string(v));
          case 2:
            return assign(message.author, read_optional(v, read_user));
          case 3:
            return assign(message.content, read_string(v));
          default:
            return assign(message.timestamp, read_optional(v, read_string));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return message;
}

template <typename ReadElement>
auto parse_list(std::string_view body, ReadElement read_element) {
  using List = decltype(json::read_array(std::declval<const JsonNode&>(), read_element));
  auto tree = json::parse(body);
  if (!tree) return List(std::unexpected(std::move(tree.error())));
  return json::read_array(*tree, read_element);
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<std::vector<GuildChannel>, std::string> parse_guild_channels(std::string_view body) {
  return parse_list(body, read_channel);
}

std::expected<std::vector<DiscordMessage>, std::string> parse_messages(std::string_view body) {
  return parse_list(body, read_message);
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
