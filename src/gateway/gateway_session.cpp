/*
 * Creates session records with random libuuid ids and turns an id into its lower-case text form.
 */
#include "gateway/gateway_session.hpp"

#include <uuid/uuid.h>

#include <cstring>

namespace talvoren::gateway {

SessionId new_session_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  SessionId id;
  // The 16 bytes of `uuid_t` are copied unchanged, so `to_string` gives back the same UUID.
  std::memcpy(id.data(), raw, id.size());
  return id;
}

std::string to_string(const SessionId& id) {
  uuid_t raw;
  std::memcpy(raw, id.data(), id.size());
  // 36 characters and the terminating null.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

GatewaySession GatewaySession::create(SessionSource source) {
  GatewaySession session;
  session.source = std::move(source);
  session.id = new_session_id();
  session.created_at = std::chrono::system_clock::now();
  session.last_active = std::chrono::system_clock::now();
  return session;
}

}  // namespace talvoren::gateway
