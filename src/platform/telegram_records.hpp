// The Bot API records that the Telegram adapter reads from a `getUpdates`
// reply. Only the keys listed are kept; every other key is skipped. Plain
// values, owned by whoever read them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// One element of a `getUpdates` result as read: the update, or why the
// element is no update. `update_id` is the update's own, or the one read
// leniently from an element that is no update (a top-level integer key
// "update_id"), or none.
struct UpdateEntry {
  std::expected<TgUpdate, std::string> update;
  std::optional<std::int64_t> update_id;
};

// The envelope of a `getUpdates` reply: what it says beside its updates.
struct UpdatesEnvelope {
  bool ok = false;
  std::optional<std::string> description;
  // Why the result does not read whole: the first element that is no update.
  std::optional<std::string> broken;
  // Some element's `update_id` read (an update's own included).
  bool ids_read = false;
  bool has_result = false;  // a result list was given (not absent, not null)
};

// Reads a `getUpdates` reply, handing each element of its result to
// `on_entry` in order as soon as it is read; nothing of them is kept. An
// element that is no update does not stop the reading and is handed on too,
// with its error and the `update_id` it names, if any (of those naming none,
// only the first hundred). When the envelope fails (syntax, missing `ok`,
// ...), the error is the first broken element's when one came before the
// failure, else the reader's. No error text shows any of `hidden`.
std::expected<UpdatesEnvelope, std::string> read_get_updates(
    std::string_view body, const std::function<void(UpdateEntry&&)>& on_entry,
    std::span<const std::string_view> hidden = {});

}  // namespace talvoren::platform::telegram
