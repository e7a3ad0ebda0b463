// The agent as the gateway and the dashboard's agent thread drive it: one
// session start, then one turn per message or typed line on the agent's
// single conversation. `AgentLoopSession` runs an `AgentLoop` through it;
// tests script it. Used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "agent/agent_loop.hpp"
#include "core/error.hpp"

namespace talvoren::agent {

class AgentSession {
 public:
  virtual ~AgentSession() = default;
  virtual std::expected<void, core::AgentError> init_session() = 0;
  virtual std::expected<std::string, core::AgentError> session_turn(const std::string& text) = 0;
};

class AgentLoopSession : public AgentSession {
 public:
  // Borrows `agent` for as long as the session is used.
  explicit AgentLoopSession(AgentLoop& agent) : agent_(agent) {}
  // Owns `agent`.
  explicit AgentLoopSession(std::unique_ptr<AgentLoop> agent)
      : owned_(std::move(agent)), agent_(*owned_) {}

  std::expected<void, core::AgentError> init_session() override {
    agent_.init_session();  // never fails
    return {};
  }
  std::expected<std::string, core::AgentError> session_turn(const std::string& text) override {
    return agent_.session_turn(text);
  }

 private:
  std::unique_ptr<AgentLoop> owned_;
  AgentLoop& agent_;
};

}  // namespace talvoren::agent
