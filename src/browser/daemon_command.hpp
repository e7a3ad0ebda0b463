// One request to the browser daemon and its one-line JSON form. A command is
// built by one operation, written once and dropped; not shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvoren::browser {

struct DaemonCommand {
  std::string id;
  std::string action;
  std::optional<std::string> url;
  std::optional<std::string> query;
  std::optional<std::string> macro_name;
  std::optional<std::uint64_t> wait;  // milliseconds, handed to the daemon
  std::optional<std::string> selector;
  std::optional<std::string> ref;
  std::optional<std::string> text;
  std::optional<bool> press_enter;
  std::optional<bool> headless;
  std::optional<std::uint32_t> index;
  std::optional<std::string> direction;
  std::optional<std::uint32_t> amount;
  std::optional<bool> interactive;
  std::optional<bool> compact;

  // A command for `action` with a fresh id and every optional field absent.
  static DaemonCommand create(std::string action);

  // Compact JSON, keys in field order, absent fields left out. Never holds a
  // raw line break, so it fits the daemon's one-line framing.
  std::string to_json() const;
};

// "t" followed by the current UTC time in milliseconds since the epoch. Two
// commands made within one millisecond share an id; nothing relies on them
// being unique.
std::string make_command_id();

}  // namespace talvoren::browser
