#include "platform/discord_records.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "support/record_reader.hpp"

namespace talvoren::platform::discord {
namespace {

using support::json::Container;
using support::json::Field;
using support::json::Frame;
using support::json::member;
using support::json::Opened;
using support::json::RecordSpec;
using support::json::Scalar;
using support::json::Status;
using support::json::Target;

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

constexpr Field<DiscordMessage> kMessageFields[] = {
    {"id", true, member<&DiscordMessage::id>},
    {"channel_id", false, member<&DiscordMessage::channel_id>},
    {"author", false, member<&DiscordMessage::author, kUser>},
    {"content", false, member<&DiscordMessage::content>},
    {"timestamp", false, member<&DiscordMessage::timestamp>},
};
constexpr RecordSpec<DiscordMessage> kMessage{"DiscordMessage", kMessageFields};

template <typename T>
std::expected<std::vector<T>, std::string> collect(std::string_view body,
                                                   const RecordSpec<T>& spec) {
  std::vector<T> list;
  auto read = support::json::read_list<T>(body, spec,
                                          [&](T&& element) { list.push_back(std::move(element)); });
  if (!read) return std::unexpected(std::move(read.error()));
  return list;
}

template <typename T>
using EntrySink = std::function<void(ListEntry<T>&&)>;

// Where the entries of one list go. Of the elements that name no id, only
// the first `unnamed_left` are handed on, and no error text is made for the
// others: a list of millions of bare numbers costs no more than reading it.
template <typename T>
struct Handing {
  const EntrySink<T>& sink;
  std::size_t unnamed_left;

  bool wants_unnamed() const { return unnamed_left > 0; }
  template <typename MakeError>
  void unnamed(MakeError&& error) {
    if (unnamed_left == 0) return;
    --unnamed_left;
    sink({std::unexpected(error()), std::nullopt});
  }
};

// One element that is an object: read strictly as a `T`, while its own "id"
// is also watched for, so that an element that fails still tells which one
// it was.
template <typename T>
class EntryFrame final : public Frame {
 public:
  EntryFrame(const RecordSpec<T>& spec, Handing<T>& handing)
      : handing_(handing), strict_(record_, spec) {}

  Status key(std::string& name) override {
    at_id_ = name == "id";
    if (!failed_) keep(strict_.key(name));
    return {};
  }
  Status scalar(Scalar& value) override {
    if (at_id_ && !id_ && value.kind == Scalar::Kind::String) id_ = value.text;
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
    if (!id_ && !handing_.wants_unnamed()) return {};
    if (!failed_) keep(strict_.close());
    if (!failed_) {
      std::optional<std::string> id = record_.id;
      handing_.sink({std::move(record_), std::move(id)});
    } else if (id_) {
      handing_.sink({std::unexpected(std::move(error_)), std::move(id_)});
    } else {
      handing_.unnamed([&] { return std::move(error_); });
    }
    return {};
  }

 private:
  void keep(Status status) {
    if (status || failed_) return;
    failed_ = true;
    error_ = std::move(status.error());
  }

  Handing<T>& handing_;
  T record_{};
  support::json::RecordFrame<T> strict_;
  bool at_id_ = false;
  std::optional<std::string> id_;
  bool failed_ = false;
  std::string error_;
};

// The list: each element goes on as an entry, whatever it is.
template <typename T>
class EntryListFrame final : public Frame {
 public:
  EntryListFrame(const RecordSpec<T>& spec, Handing<T>& handing) : spec_(spec), handing_(handing) {}

  Status scalar(Scalar& value) override {
    handing_.unnamed([&] { return support::json::type_error(value.describe(), expected()); });
    return {};
  }
  Opened open(Container kind) override {
    if (kind == Container::Object) return std::make_unique<EntryFrame<T>>(spec_, handing_);
    handing_.unnamed([&] { return support::json::type_error(kind, expected()); });
    return nullptr;
  }

 private:
  std::string expected() const { return "struct " + std::string(spec_.name); }

  const RecordSpec<T>& spec_;
  Handing<T>& handing_;
};

template <typename T>
struct EntryList {
  const RecordSpec<T>* spec;
  Handing<T>* handing;
};

template <typename T>
Status entry_list_scalar(void*, const void*, Scalar& value) {
  return std::unexpected(support::json::type_error(value.describe(), "a sequence"));
}

template <typename T>
Opened entry_list_open(void*, const void* detail, Container kind) {
  if (kind != Container::Array)
    return std::unexpected(support::json::type_error(kind, "a sequence"));
  const auto& list = *static_cast<const EntryList<T>*>(detail);
  return std::make_unique<EntryListFrame<T>>(*list.spec, *list.handing);
}

template <typename T>
constexpr Target::Type kEntryListType{entry_list_scalar<T>, entry_list_open<T>};

template <typename T>
std::expected<void, std::string> read_entries(std::string_view body, const RecordSpec<T>& spec,
                                              const EntrySink<T>& on_entry, std::size_t max_unnamed,
                                              support::json::Secrets hidden) {
  Handing<T> handing{on_entry, max_unnamed};
  const EntryList<T> list{&spec, &handing};
  auto read = support::json::read(body, Target(nullptr, kEntryListType<T>, &list), hidden);
  if (!read) return std::unexpected(std::move(read.error().message));
  return {};
}

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

std::expected<void, std::string> read_guild_channels(
    std::string_view body, const std::function<void(GuildChannel&&)>& on_channel,
    std::span<const std::string_view> hidden) {
  return support::json::read_list(body, kChannel, on_channel, hidden);
}

std::expected<void, std::string> read_messages(
    std::string_view body, const std::function<void(DiscordMessage&&)>& on_message,
    std::span<const std::string_view> hidden) {
  return support::json::read_list(body, kMessage, on_message, hidden);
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
