// The gateway's record of one chat that has written: which platform and chat,
// a random id, how many further messages came and when. Plain values, kept in
// the runner's session table under its lock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace talvoren::gateway {

struct SessionSource {
  std::string platform;
  std::string chat_id;
};

// A version-4 UUID, 16 bytes.
using SessionId = std::array<std::uint8_t, 16>;

SessionId new_session_id();
// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case.
std::string to_string(const SessionId& id);

struct GatewaySession {
  SessionSource source;
  SessionId id{};
  std::uint64_t message_count = 0;  // messages after the first
  std::chrono::system_clock::time_point created_at;
  std::chrono::system_clock::time_point last_active;
  bool active = true;

  static GatewaySession create(SessionSource source);
};

}  // namespace talvoren::gateway
