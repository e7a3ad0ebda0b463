// Connects the chat adapters to the one agent: starts every adapter, merges
// their channels on a forwarder thread, and serves the messages one at a time
// (allow-lists, session bookkeeping, typing, one agent turn, the reply).
// `serve` runs on one thread; `stop` may be called from any other. Lock
// order: `platforms_` is held from the typing indicator to the sent reply, so
// the agent's own locks are taken inside it; `sessions_` is never held
// together with it.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_session.hpp"
#include "gateway/access_control.hpp"
#include "gateway/gateway_session.hpp"
#include "platform/platform.hpp"

namespace talvoren::gateway {

class GatewayError {
 public:
  explicit GatewayError(std::string text) : text_(std::move(text)) {}
  const std::string& display() const { return text_; }

 private:
  std::string text_;
};

using PlatformList = std::vector<std::unique_ptr<platform::Platform>>;

// Room in the merged channel.
inline constexpr std::size_t kMergedChannelCapacity = 1024;

class GatewayRunner {
 public:
  // `forwarder_pause` paces the merging: one message per adapter per pass.
  // The program allows everyone; tests pass allow-lists.
  explicit GatewayRunner(PlatformList platforms,
                         std::chrono::milliseconds forwarder_pause = std::chrono::milliseconds(100),
                         AccessControl access = {});
  GatewayRunner(const GatewayRunner&) = delete;
  GatewayRunner& operator=(const GatewayRunner&) = delete;

  // Starts every adapter and the forwarder; failures are logged only.
  void start();
  // Answers messages until stopped or the merged channel ends; starts the
  // runner first when it is not running.
  std::expected<void, GatewayError> serve(agent::AgentSession& agent);
  // Clears the running flag; an idle serve loop ends after the forwarder's
  // next pause, a busy one after the message in hand.
  void stop();

  // A copy of the session table, for inspection.
  std::vector<GatewaySession> sessions() const;

 private:
  void handle(platform::IncomingMessage message, agent::AgentSession& agent);
  void record_session(const platform::IncomingMessage& message);
  platform::Platform* find_platform(std::string_view name) const;

  AccessControl access_;
  mutable std::mutex sessions_mutex_;
  std::map<SessionId, GatewaySession> sessions_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex platforms_mutex_;
  PlatformList platforms_;
  std::optional<platform::IncomingReceiver> receiver_;
  std::chrono::milliseconds forwarder_pause_;
};

}  // namespace talvoren::gateway
