// The agent as the gateway drives it: one session start before the first
// message, then one turn per message on the agent's single conversation.
// `AgentLoopSession` lends an `AgentLoop` through it; tests script it.
#pragma once

#include <expected>
#include <string>

#include "agent/agent_loop.hpp"
#include "core/error.hpp"

namespace talvoren::gateway {

class GatewayAgent {
 public:
  virtual ~GatewayAgent() = default;
  virtual std::expected<void, core::AgentError> init_session() = 0;
  virtual std::expected<std::string, core::AgentError> session_turn(const std::string& text) = 0;
};

class AgentLoopSession : public GatewayAgent {
 public:
  explicit AgentLoopSession(agent::AgentLoop& agent) : agent_(agent) {}
  std::expected<void, core::AgentError> init_session() override {
    agent_.init_session();  // never fails
    return {};
  }
  std::expected<std::string, core::AgentError> session_turn(const std::string& text) override {
    return agent_.session_turn(text);
  }

 private:
  agent::AgentLoop& agent_;
};

}  // namespace talvoren::gateway
