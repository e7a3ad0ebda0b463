#include "platform/telegram_records.hpp"

#include "platform/strict_json.hpp"

namespace talvoren::platform::telegram {
namespace {

using json::assign;
using json::Field;
using json::JsonNode;
using json::read_i64;
using json::read_optional;
using json::read_string;

template <typename T>
using Read = std::expected<T, std::string>;

Read<TgUser> read_user(const JsonNode& value) {
  static constexpr Field kFields[] = {{"id", true}, {"first_name"}, {"last_name"}, {"username"}};
  TgUser user;
  auto read =
      json::read_record(value, "TgUser", kFields, [&](std::size_t field, const JsonNode& v) {
        switch (field) {
          case 0:
            return assign(user.id, read_i64(v));
          case 1:
            return assign(user.first_name, read_string(v));
          case 2:
            return assign(user.last_name, read_optional(v, read_string));
          default:
            return assign(user.username, read_optional(v, read_string));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return user;
}

Read<TgChat> read_chat(const JsonNode& value) {
  static constexpr Field kFields[] = {{"id", true}, {"type", true}, {"title"},
                                      {"username"}, {"first_name"}, {"last_name"}};
  TgChat chat;
  auto read =
      json::read_record(value, "TgChat", kFields, [&](std::size_t field, const JsonNode& v) {
        switch (field) {
          case 0:
            return assign(chat.id, read_i64(v));
          case 1:
            return assign(chat.type, read_string(v));
          case 2:
            return assign(chat.title, read_optional(v, read_string));
          case 3:
            return assign(chat.username, read_optional(v, read_string));
          case 4:
            return assign(chat.first_name, read_optional(v, read_string));
          default:
            return assign(chat.last_name, read_optional(v, read_string));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return chat;
}

Read<TgMessage> read_message(const JsonNode& value) {
  static constexpr Field kFields[] = {{"message_id", true}, {"from"}, {"chat"}, {"text"}, {"date"}};
  TgMessage message;
  auto read =
      json::read_record(value, "TgMessage", kFields, [&](std::size_t field, const JsonNode& v) {
        switch (field) {
          case 0:
            return assign(message.message_id, read_i64(v));
          case 1:
            return assign(message.from, read_optional(v, read_user));
          case 2:
            return assign(message.chat, read_optional(v, read_chat));
          case 3:
            return assign(message.text, read_optional(v, read_string));
          default:
            return assign(message.date, read_optional(v, read_i64));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return message;
}

Read<TgUpdate> read_update(const JsonNode& value) {
  static constexpr Field kFields[] = {{"update_id", true},
                                      {"message"},
                                      {"edited_message"},
                                      {"channel_post"},
                                      {"edited_channel_post"}};
  TgUpdate update;
  std::optional<TgMessage>* const kinds[] = {&update.message, &update.edited_message,
                                             &update.channel_post, &update.edited_channel_post};
  auto read =
      json::read_record(value, "TgUpdate", kFields, [&](std::size_t field, const JsonNode& v) {
        if (field == 0) return assign(update.update_id, read_i64(v));
        return assign(*kinds[field - 1], read_optional(v, read_message));
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return update;
}

}  // namespace

std::expected<GetUpdatesResponse, std::string> parse_get_updates(std::string_view body) {
  auto tree = json::parse(body);
  if (!tree) return std::unexpected(std::move(tree.error()));
  static constexpr Field kFields[] = {{"ok", true}, {"result"}, {"description"}};
  GetUpdatesResponse response;
  auto read =
      json::read_record(*tree, "TgApiResponse", kFields, [&](std::size_t field, const JsonNode& v) {
        switch (field) {
          case 0:
            return assign(response.ok, json::read_bool(v));
          case 1:
            return assign(response.result, read_optional(v, [](const JsonNode& list) {
                            return json::read_array(list, read_update);
                          }));
          default:
            return assign(response.description, read_optional(v, read_string));
        }
      });
  if (!read) return std::unexpected(std::move(read.error()));
  return response;
}

}  // namespace talvoren::platform::telegram
