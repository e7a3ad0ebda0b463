// What the dashboard's agent thread tells the dashboard, and the dashboard's
// input modes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace talvoren::tui {

struct AgentOutput {
  std::string text;  // one reply of the agent
  bool operator==(const AgentOutput&) const = default;
};

struct Status {
  std::string text;
  bool operator==(const Status&) const = default;
};

struct Stats {
  std::string provider;
  std::string model;
  std::uint64_t tokens_used = 0;
  std::uint64_t token_limit = 0;
  // 0 leaves the dashboard's own count as it is.
  std::uint64_t message_count = 0;
  bool operator==(const Stats&) const = default;
};

using TuiEvent = std::variant<AgentOutput, Status, Stats>;

enum class InputMode {
  Normal,   // keys move the view, open the other modes or quit
  Input,    // keys edit a line for the agent
  Command,  // keys edit a dashboard command
};

}  // namespace talvoren::tui
