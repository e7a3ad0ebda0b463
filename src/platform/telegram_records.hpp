// The Bot API records that the Telegram adapter reads from a `getUpdates`
// reply. Only the keys listed are kept; every other key is skipped. Plain
// values, owned by whoever read them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::platform::telegram {

struct TgUser {
  std::int64_t id = 0;
  std::string first_name;  // empty when the Bot API sent none
  std::optional<std::string> last_name;
  std::optional<std::string> username;
};

struct TgChat {
  std::int64_t id = 0;
  std::string type;
  std::optional<std::string> title;
  std::optional<std::string> username;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
};

struct TgMessage {
  std::int64_t message_id = 0;
  std::optional<TgUser> from;
  std::optional<TgChat> chat;
  std::optional<std::string> text;
  std::optional<std::int64_t> date;
};

struct TgUpdate {
  std::int64_t update_id = 0;
  std::optional<TgMessage> message;
  std::optional<TgMessage> edited_message;
  std::optional<TgMessage> channel_post;
  std::optional<TgMessage> edited_channel_post;
};

// The envelope of a Bot API reply.
template <typename Result>
struct TgApiResponse {
  bool ok = false;
  std::optional<Result> result;
  std::optional<std::string> description;
};

using GetUpdatesResponse = TgApiResponse<std::vector<TgUpdate>>;

// Reads a `getUpdates` reply strictly: one malformed update fails the whole
// reply. The error is the reader's text, e.g. "missing field `update_id`".
std::expected<GetUpdatesResponse, std::string> parse_get_updates(std::string_view body);

}  // namespace talvoren::platform::telegram
