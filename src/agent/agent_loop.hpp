// The agent runtime object. One command builds one `AgentLoop` and drives it
// from one thread at a time; its registry, memory store, status and session
// history sit behind mutexes of their own so that the dashboard and gateway
// threads can reach them while a turn runs. Lock order: `session` first, then
// at most one of the others at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/context.hpp"
#include "agent/tool_executor.hpp"
#include "core/agent_config.hpp"
#include "core/error.hpp"
#include "core/types.hpp"
#include "memory/palace.hpp"
#include "providers/provider.hpp"
#include "security/sanitizer.hpp"
#include "skills/catalogue.hpp"

namespace talvoren::agent {

// Builds the provider that `providers.default` names (an unknown name falls
// back to an OpenAI-style provider with an empty key and the agent's model).
std::unique_ptr<providers::Provider> create_provider(const core::AgentConfig& config);

// Why the interactive loop ended early: the display text and its causes.
struct LoopError {
  std::string text;
  std::vector<std::string> causes;
};

class AgentLoop {
 public:
  explicit AgentLoop(core::AgentConfig config);
  // With a given provider (tests, and callers that build their own).
  AgentLoop(core::AgentConfig config, std::unique_ptr<providers::Provider> provider);
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // One turn on `history`, whose last message is the user's: at most two model
  // requests, the first reply's tool calls run in between. Consumes the history.
  std::expected<std::vector<core::Message>, core::AgentError> execute_turn(
      std::vector<core::Message> history);
  // One model request under the retry policy.
  std::expected<providers::ProviderResponse, core::AgentError> call_with_retry(
      const core::ConversationContext& context);

  // The interactive loop on `input` (standard input by default).
  std::expected<void, LoopError> run(std::FILE* input = stdin);

  void init_session();
  std::expected<std::string, core::AgentError> session_turn(const std::string& input);

  // The browser start shared by `run` and `init_session`.
  void start_browser();
  std::string build_system_prompt();

  const core::AgentConfig& config() const { return config_; }
  const ContextCompressor& compressor() const { return compressor_; }
  core::AgentStatus status();
  void set_status(core::AgentStatus status);
  std::vector<core::ToolDefinition> tool_definitions();
  // Runs `f` with the registry locked.
  template <typename F>
  auto with_tools(F&& f) {
    std::lock_guard lock(tools_mutex_);
    return f(tools_);
  }
  template <typename F>
  auto with_palace(F&& f) {
    std::lock_guard lock(palace_mutex_);
    return f(*palace_);
  }
  // The stored session history (a copy), absent before a session starts.
  std::optional<std::vector<core::Message>> session_history();

  // Tests replace the retry wait, the browser start and the console.
  std::function<void(std::chrono::milliseconds)> sleep_for;
  std::function<std::expected<void, std::string>(ToolExecutor&, const std::optional<std::string>&)>
      browser_starter;
  bool show_indicator = true;
  // Off where a full-screen view owns the terminal and shows the reply itself.
  bool show_output = true;

  std::uint64_t base_delay_ms = 1000;
  std::uint64_t max_delay_ms = 10000;
  std::uint32_t max_retries = 3;

 private:
  core::ConversationContext context_for(const std::vector<core::Message>& history);
  void remember_exchange(const std::string& user_text, const std::string* reply);
  std::vector<core::Message> maybe_compress(std::vector<core::Message> history);

  core::AgentConfig config_;
  std::unique_ptr<providers::Provider> provider_;
  std::mutex tools_mutex_;
  ToolExecutor tools_;
  std::mutex palace_mutex_;
  std::unique_ptr<memory::MemPalace> palace_;
  skills::SkillsManager skills_;
  security::Sanitizer sanitizer_;
  std::mutex status_mutex_;
  core::AgentStatus status_ = core::AgentStatus::Idle;
  std::mutex session_mutex_;
  std::optional<std::vector<core::Message>> session_;
  ContextCompressor compressor_;
};

}  // namespace talvoren::agent
