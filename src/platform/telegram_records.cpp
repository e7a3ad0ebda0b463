#include "platform/telegram_records.hpp"

#include <memory>

#include "support/record_reader.hpp"

namespace talvoren::platform::telegram {
namespace {

using support::json::Container;
using support::json::Field;
using support::json::Frame;
using support::json::into;
using support::json::member;
using support::json::Opened;
using support::json::RecordSpec;
using support::json::Scalar;
using support::json::Status;
using support::json::Target;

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
// batch holds at most 100 updates); the rest of a reply made of millions of
// them costs no more than reading it, and no error text is made for them.
constexpr std::size_t kMaxUnnamedEntries = 100;

// The envelope being read and where its elements go.
struct Reading {
  UpdatesEnvelope envelope;
  const std::function<void(UpdateEntry&&)>* on_entry;
  std::size_t unnamed_left = kMaxUnnamedEntries;

  void emit(UpdateEntry entry) {
    if (!entry.update && !envelope.broken) envelope.broken = entry.update.error();
    if (entry.update_id) {
      envelope.ids_read = true;
    } else {
      if (unnamed_left == 0) return;
      --unnamed_left;
    }
    (*on_entry)(std::move(entry));
  }
  // An element that is no object: no update, and it names none. `error` is
  // made only when the element is handed on or is the first broken one.
  template <typename MakeError>
  void unnamed(MakeError&& error) {
    if (unnamed_left > 0 || !envelope.broken)
      emit({std::unexpected(std::string(error())), std::nullopt});
  }
};

// One element that is an object: read strictly as a `TgUpdate`, while its own
// "update_id" is also watched for, so that an element that fails still
// tells which update it was.
class EntryFrame final : public Frame {
 public:
  explicit EntryFrame(Reading& reading) : reading_(reading), strict_(update_, kUpdate) {}

  Status key(std::string& name) override {
    at_id_ = name == "update_id";
    if (!failed_) keep(strict_.key(name));
    return {};
  }
  Status scalar(Scalar& value) override {
    if (at_id_ && !id_ && value.kind == Scalar::Kind::Integer) id_ = value.integer;
    if (!failed_) keep(strict_.scalar(value));
    return {};
  }
  Opened open(Container kind) override {
    if (failed_) return nullptr;
    Opened opened = strict_.open(kind);
    if (opened) return opened;
    keep(std::unexpected(std::move(opened.error())));
    return nullptr;
  }
  bool absorb(std::string& error) override {
    keep(std::unexpected(std::move(error)));
    return true;
  }
  Status close() override {
    if (!failed_) keep(strict_.close());
    if (failed_)
      reading_.emit({std::unexpected(std::move(error_)), id_});
    else
      reading_.emit({std::move(update_), update_.update_id});
    return {};
  }

 private:
  void keep(Status status) {
    if (status || failed_) return;
    failed_ = true;
    error_ = std::move(status.error());
  }

  Reading& reading_;
  TgUpdate update_;
  support::json::RecordFrame<TgUpdate> strict_;
  bool at_id_ = false;
  std::optional<std::int64_t> id_;
  bool failed_ = false;
  std::string error_;
};

// The result list: each element goes on as an entry, whatever it is.
class ResultFrame final : public Frame {
 public:
  explicit ResultFrame(Reading& reading) : reading_(reading) {}

  Status scalar(Scalar& value) override {
    reading_.unnamed([&] { return not_an_update(value.describe()); });
    return {};
  }
  Opened open(Container kind) override {
    if (kind == Container::Object) return std::make_unique<EntryFrame>(reading_);
    reading_.unnamed([] { return not_an_update("sequence"); });
    return nullptr;
  }

 private:
  static std::string not_an_update(std::string_view shown) {
    return support::json::type_error(shown, "struct TgUpdate");
  }

  Reading& reading_;
};

Status result_scalar(void* place, const void*, Scalar& value) {
  if (value.is_null()) {
    static_cast<Reading*>(place)->envelope.has_result = false;
    return {};
  }
  return std::unexpected(support::json::type_error(value.describe(), "a sequence"));
}

Opened result_open(void* place, const void*, Container kind) {
  if (kind != Container::Array)
    return std::unexpected(support::json::type_error(kind, "a sequence"));
  auto& reading = *static_cast<Reading*>(place);
  reading.envelope.has_result = true;
  return std::make_unique<ResultFrame>(reading);
}

constexpr Target::Type kResultType{result_scalar, result_open};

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
  Reading reading{{}, &on_entry};
  auto read = support::json::read(body, into(reading, kEnvelope), hidden);
  if (!read) return std::unexpected(reading.envelope.broken.value_or(read.error().message));
  return std::move(reading.envelope);
}

std::expected<GetUpdatesResponse, std::string> parse_get_updates(std::string_view body) {
  std::vector<TgUpdate> updates;
  auto envelope = read_get_updates(body, [&](UpdateEntry&& entry) {
    if (entry.update) updates.push_back(std::move(*entry.update));
  });
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  if (envelope->broken) return std::unexpected(std::move(*envelope->broken));
  GetUpdatesResponse response{envelope->ok, std::nullopt, std::move(envelope->description)};
  if (envelope->has_result) response.result = std::move(updates);
  return response;
}

}  // namespace talvoren::platform::telegram
