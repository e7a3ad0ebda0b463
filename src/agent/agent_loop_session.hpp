// An `AgentSession` that runs an `AgentLoop`: the session start never fails,
// and each turn is the loop's own session turn. Used by one thread at a time.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "agent/agent_loop.hpp"
#include "agent/agent_session.hpp"
#include "core/error.hpp"

namespace talvoren::agent {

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
