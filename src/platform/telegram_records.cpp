/*
 * Reads a `getUpdates` reply through tables that map each JSON key to a field of the Telegram
 * records, so the generic record reader fills the nested records and skips other keys. The
 * envelope's `result` member goes through a custom target that marks an array as present and
 * passes every element to an entry list. The list's sink notes the first broken element and
 * whether any `update_id` read, then hands each entry straight to the caller.
 */
#include "platform/telegram_records.hpp"

#include "support/entry_list.hpp"
#include "support/record_reader.hpp"

namespace talvoren::platform::telegram {
namespace {

using support::json::Container;
using support::json::each;
using support::json::Field;
using support::json::into;
using support::json::member;
using support::json::Opened;
using support::json::RecordSpec;
using support::json::Scalar;
using support::json::Status;
using support::json::Target;

// Each row names the JSON key, whether it is required and the member it fills; a nested record
// passes its own spec, as `from` passes `kUser`.
constexpr Field<TgUser> kUserFields[] = {
    {"id", true, member<&TgUser::id>},
    {"first_name", false, member<&TgUser::first_name>},
    {"last_name", false, member<&TgUser::last_name>},
    {"username", false, member<&TgUser::username>},
};
constexpr RecordSpec<TgUser> kUser{"TgUser", kUserFields};

constexpr Field<TgChat> kChatFields[] = {
    {"id", true, member<&TgChat::id>},
    {"type", true, member<&TgChat::type>},
    {"title", false, member<&TgChat::title>},
    {"username", false, member<&TgChat::username>},
    {"first_name", false, member<&TgChat::first_name>},
    {"last_name", false, member<&TgChat::last_name>},
};
constexpr RecordSpec<TgChat> kChat{"TgChat", kChatFields};

constexpr Field<TgMessage> kMessageFields[] = {
    {"message_id", true, member<&TgMessage::message_id>},
    {"from", false, member<&TgMessage::from, kUser>},
    {"chat", false, member<&TgMessage::chat, kChat>},
    {"text", false, member<&TgMessage::text>},
    {"date", false, member<&TgMessage::date>},
};
constexpr RecordSpec<TgMessage> kMessage{"TgMessage", kMessageFields};

constexpr Field<TgUpdate> kUpdateFields[] = {
    {"update_id", true, member<&TgUpdate::update_id>},
    {"message", false, member<&TgUpdate::message, kMessage>},
    {"edited_message", false, member<&TgUpdate::edited_message, kMessage>},
    {"channel_post", false, member<&TgUpdate::channel_post, kMessage>},
    {"edited_channel_post", false, member<&TgUpdate::edited_channel_post, kMessage>},
};
constexpr RecordSpec<TgUpdate> kUpdate{"TgUpdate", kUpdateFields};

// Of the elements that name no update, only this many are handed on (a
// batch holds at most 100 updates). The first element that is no update is
// always among them, so the envelope still learns why the result is broken.
constexpr std::size_t kMaxUnnamedEntries = 100;

using Updates = support::json::EntryList<TgUpdate, std::int64_t>;

// The envelope being read and the list its result is read as.
struct Reading {
  UpdatesEnvelope& envelope;
  const Updates& updates;
};

// A null `result` counts as no result and leaves `has_result` false; any other scalar goes to the
// entry list to judge.
Status result_scalar(void* place, const void*, Scalar& value) {
  if (value.is_null()) return {};  // no result
  return each(static_cast<Reading*>(place)->updates).scalar(value);
}

// Only an array sets `has_result`; an object is still opened through the entry list but leaves the
// flag false.
Opened result_open(void* place, const void*, Container kind) {
  auto& reading = *static_cast<Reading*>(place);
  if (kind == Container::Array) reading.envelope.has_result = true;
  return each(reading.updates).open(kind);
}

constexpr Target::Type kResultType{result_scalar, result_open};

// `Reading` joins the envelope and the list, so the `result` target reaches both through its one
// `place` pointer.
constexpr Field<Reading> kEnvelopeFields[] = {
    {"ok", true, [](Reading& reading) { return into(reading.envelope.ok); }},
    {"result", false, [](Reading& reading) { return Target(&reading, kResultType); }},
    {"description", false, [](Reading& reading) { return into(reading.envelope.description); }},
};
constexpr RecordSpec<Reading> kEnvelope{"TgApiResponse", kEnvelopeFields};

}  // namespace

std::expected<UpdatesEnvelope, std::string> read_get_updates(
    std::string_view body, const std::function<void(UpdateEntry&&)>& on_entry,
    std::span<const std::string_view> hidden) {
  UpdatesEnvelope envelope;
  // Runs once per element, in order; only the first error is kept in `broken`, so a later one
  // never replaces it.
  const Updates::Sink hand = [&](std::expected<TgUpdate, std::string>&& update,
                                 std::optional<std::int64_t>&& update_id) {
    if (!update && !envelope.broken) envelope.broken = update.error();
    if (update_id) envelope.ids_read = true;
    on_entry({std::move(update), update_id});
  };
  const Updates updates{kUpdate, "update_id", hand, kMaxUnnamedEntries};
  Reading reading{envelope, updates};
  auto read = support::json::read(body, into(reading, kEnvelope), hidden);
  // An earlier broken element explains a failed read better than the reader's message, e.g. a
  // syntax error after a bad second element reports that element.
  if (!read) return std::unexpected(envelope.broken.value_or(read.error().message));
  return envelope;
}

}  // namespace talvoren::platform::telegram
