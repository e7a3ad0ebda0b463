// The agent as the gateway and the dashboard's agent thread drive it: one
// session start, then one turn per message or typed line on the agent's
// single conversation. `AgentLoopSession` runs an `AgentLoop` through it;
// tests script it. Used by one thread at a time.
#pragma once

#include <expected>
#include <string>

#include "core/error.hpp"

namespace talvoren::agent {

class AgentSession {
 public:
  virtual ~AgentSession() = default;
  virtual std::expected<void, core::AgentError> init_session() = 0;
  virtual std::expected<std::string, core::AgentError> session_turn(const std::string& text) = 0;
};

}  // namespace talvoren::agent
