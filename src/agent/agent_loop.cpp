/*
 * Drives a conversation between a user and a chat provider. Each turn sanitizes the user's text,
 * adds it to the history, asks the provider with retries, runs any tool calls once, and asks once
 * more with their results. The exchange is then stored in the memory palace, and the history is
 * compressed once its token estimate passes three quarters of the limit. run keeps a local history
 * for lines read from a stream and handles slash commands and exit words. session_turn keeps the
 * history in session_ and builds it on first use; status, tools and session each have their own
 * mutex.
 */
#include "agent/agent_loop.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "agent/browser_start.hpp"
#include "agent/console.hpp"
#include "agent/retry_policy.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/signals.hpp"
#include "support/text.hpp"

namespace talvoren::agent {
namespace {

constexpr std::string_view kTarget = "talvoren_agent::agent_loop";

// Walks back from the newest message, so the latest assistant text wins; yields an empty string
// when there is no assistant message.
std::string assistant_reply(const std::vector<core::Message>& history) {
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    if (it->role == core::Role::Assistant) return it->content;
  return {};
}

std::string identity_block(const core::AgentConfig& config, const std::string& agent_name) {
  const auto& id = config.identity;
  // One operand is a literal, so the conditional yields a std::string temporary; binding it to a
  // const reference extends its life to the end of the function.
  const std::string& role =
      id.agent_role.empty() ? "AI Assistant built by Brenmoril" : id.agent_role;
  const std::string& user = id.user_name.empty() ? "the User" : id.user_name;
  const std::string& user_role = id.user_role.empty() ? "User" : id.user_role;
  return fmt::format(
      "{}\n"
      "\n"
      "## Your Identity\n"
      "- Name: {}\n"
      "- Role: {}\n"
      "- You are speaking to: {} ({})\n"
      "\n"
      "## Your Capabilities\n"
      "You have access to these tools:\n"
      "- **web_search** — Search the web using anti-detection browser. Use for any online query.\n"
      "- **web_browse** — Visit and interact with any website. Use for scraping pages.\n"
      "- **bash** — Execute shell commands (curl, python, git)\n"
      "- **read/write/edit** — File operations\n"
      "\n"
      "**For web tasks:** Always use `web_search` or `web_browse` first. If they fail, fall back "
      "to `bash` with Python requests.\n"
      "\n"
      "Do NOT say you can't access websites unless both `web_search`/`web_browse` AND `bash` with "
      "Python have failed.\n"
      "\n"
      "## Memory\n"
      "You have a verbatim dialogue log. Use past conversations as context.\n",
      config.system_prompt, agent_name, role, user, user_role);
}

// The flush makes the prompt appear before getline blocks on input.
void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

constexpr std::string_view kHelpText =
    "\n"
    "\x1b[1m\x1b[96m╔════════════════════════════════════╗\n"
    "║        TalVoren — Help              ║\n"
    "╚════════════════════════════════════╝\x1b[0m\n"
    "\n"
    "\x1b[1mCommands:\x1b[0m\n"
    "  \x1b[32m»\x1b[0m  Type anything to chat with the AI\n"
    "  \x1b[32m/quit\x1b[0m   Exit TalVoren\n"
    "  \x1b[32m/help\x1b[0m   Show this help message\n"
    "\n"
    "\x1b[1mTips:\x1b[0m\n"
    "  • Use \x1b[96mweb_search\x1b[0m for online queries\n"
    "  • Use \x1b[96mweb_browse\x1b[0m to visit websites\n"
    "  • Type \x1b[33mexit\x1b[0m, \x1b[33mquit\x1b[0m, or \x1b[33mbye\x1b[0m to exit\n"
    "\n";

// On failure the process exits with status 1 instead of returning, so callers always get a palace.
std::unique_ptr<memory::MemPalace> open_palace() {
  auto palace = memory::MemPalace::make("default");
  if (!palace) {
    // Only a missing home directory gets here, and nothing can be stored then.
    std::fprintf(stderr, "Error: %s\n", palace.error().c_str());
    support::exit_abandoning_threads(1);
  }
  return std::make_unique<memory::MemPalace>(std::move(*palace));
}

}  // namespace

// The provider is built from the same configuration that the other constructor then stores.
AgentLoop::AgentLoop(core::AgentConfig config) : AgentLoop(config, create_provider(config)) {}

// compressor_ reads config_ after it has been moved in; this holds only while config_ is declared
// before compressor_, because members are initialised in declaration order.
AgentLoop::AgentLoop(core::AgentConfig config, std::unique_ptr<providers::Provider> provider)
    : config_(std::move(config)), provider_(std::move(provider)), compressor_(config_.max_tokens) {
  // The registry before the memory store, so that their log lines come in
  // the order the agent is put together.
  tools_.register_builtins();
  palace_ = open_palace();
  // sleep_for and browser_starter are replaceable hooks; these are the defaults used outside of
  // tests.
  sleep_for = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  browser_starter = start_browser_tools;
}

core::AgentStatus AgentLoop::status() {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void AgentLoop::set_status(core::AgentStatus status) {
  std::lock_guard lock(status_mutex_);
  status_ = status;
}

std::vector<core::ToolDefinition> AgentLoop::tool_definitions() {
  std::lock_guard lock(tools_mutex_);
  return tools_.definitions();
}

// Returns a copy, or nullopt before the first session turn; it blocks while a turn holds
// session_mutex_.
std::optional<std::vector<core::Message>> AgentLoop::session_history() {
  std::lock_guard lock(session_mutex_);
  return session_;
}

core::ConversationContext AgentLoop::context_for(const std::vector<core::Message>& history) {
  std::lock_guard lock(tools_mutex_);
  return ContextCompressor::build_context(history, config_.system_prompt, tools_.definitions(),
                                          config_.max_tokens);
}

// Makes up to max_retries attempts. The error kind is judged from the unredacted text, while the
// messages use the redacted display. With max_retries 3, a retryable error on every attempt sleeps
// twice and ends with "Failed after 2 retries". A max_retries of 0 makes no attempt at all.
std::expected<providers::ProviderResponse, core::AgentError> AgentLoop::call_with_retry(
    const core::ConversationContext& context) {
  // The services reject a history holding unanswered tool calls; the stored
  // history keeps them, the request leaves them out.
  core::ConversationContext request = context;
  request.messages = answered_tool_calls_only(context.messages);
  for (std::uint32_t attempt = 1; attempt <= max_retries; ++attempt) {
    auto reply = provider_->chat(request);
    if (reply) return std::move(*reply);
    const std::string text = reply.error().display();
    const AgentErrorKind kind = classify(reply.error().display_unredacted());
    if (!is_retryable(kind))
      return std::unexpected(core::AgentError::provider("Non-retryable provider error: " + text));
    if (attempt == max_retries) {
      support::log::error(kTarget, "Provider call failed after {} attempts: {}", max_retries, text);
      return std::unexpected(core::AgentError::provider(
          fmt::format("Failed after {} retries: {}", max_retries - 1, text)));
    }
    // The delay grows with the attempt number between base_delay_ms and max_delay_ms; it goes
    // through the sleep_for hook, so it can be replaced.
    const std::uint64_t delay = calculate_backoff(attempt, base_delay_ms, max_delay_ms);
    support::log::warn(kTarget,
                       "Provider call failed (attempt {}/{}, kind={}), retrying in {}ms: {}",
                       attempt, max_retries, kind_name(kind), delay, text);
    sleep_for(std::chrono::milliseconds(delay));
  }
  return std::unexpected(core::AgentError::provider("no attempt was made"));
}

// Takes the history by value and returns it extended; on error the history that was moved in is
// lost to the caller.
std::expected<std::vector<core::Message>, core::AgentError> AgentLoop::execute_turn(
    std::vector<core::Message> history) {
  auto context = context_for(history);
  set_status(core::AgentStatus::Thinking);
  std::optional<ThinkingIndicator> indicator;
  // The indicator covers only this first call; the follow-up call below runs without it.
  if (show_indicator) indicator.emplace(start_thinking_indicator());
  auto reply = call_with_retry(context);
  if (indicator) indicator->stop();
  if (!reply) return std::unexpected(std::move(reply.error()));

  // The assistant message is recorded even when it carries no tool calls, and it is recorded
  // before any tool runs.
  std::vector<core::ToolCall> calls = reply->tool_calls.value_or(std::vector<core::ToolCall>{});
  history.push_back(core::Message::with_tool_calls(
      core::Message::make(core::Role::Assistant, reply->content), calls));
  if (calls.empty()) {
    if (show_output) display_output(reply->content);
    return history;
  }

  set_status(core::AgentStatus::ExecutingTools);
  // The calls run one at a time, in order, under the tools mutex. A failed tool still adds a
  // message, prefixed with "ERROR: ", so that every call gets an answer.
  for (const auto& call : calls) {
    support::log::debug(kTarget, "Executing tool: {}", call.name);
    ToolResult result = with_tools([&](ToolExecutor& tools) { return tools.execute(call); });
    std::string text = result.success ? std::move(result.output)
                                      : "ERROR: " + result.error.value_or(std::string());
    history.push_back(core::Message::with_tool_result(core::Message::make(core::Role::Tool, text),
                                                      std::move(result.tool_call_id)));
  }

  // The context is rebuilt so that the follow-up request includes the tool results.
  auto follow_up_context = context_for(history);
  set_status(core::AgentStatus::Thinking);
  auto follow_up = call_with_retry(follow_up_context);
  if (!follow_up) return std::unexpected(std::move(follow_up.error()));
  // The follow-up's own tool calls are recorded, not run.
  history.push_back(core::Message::with_tool_calls(
      core::Message::make(core::Role::Assistant, follow_up->content),
      follow_up->tool_calls.value_or(std::vector<core::ToolCall>{})));
  if (show_output) display_output(follow_up->content);
  return history;
}

// Holds tools_mutex_ while the starter registers tools. A failure is only logged, so the agent
// goes on without browser tools.
void AgentLoop::start_browser() {
  std::lock_guard lock(tools_mutex_);
  const auto& node_path = config_.browser.node_path;
  auto started = browser_starter(tools_, node_path);
  if (!started) support::log::warn(kTarget, "Camoufox not available: {}", started.error());
}

// The agent's name comes from the identity, falling back to the configured name; when both are
// empty, only the plain system prompt is used. The dialogue tail is appended only when it was read
// and is not empty.
std::string AgentLoop::build_system_prompt() {
  // The identity files are read but their texts do not enter the prompt.
  with_palace([](memory::MemPalace& palace) { (void)palace.identity_get(); });
  const std::string& agent_name =
      config_.identity.agent_name.empty() ? config_.name : config_.identity.agent_name;
  std::string prompt =
      agent_name.empty() ? config_.system_prompt : identity_block(config_, agent_name);
  auto tail = with_palace(
      [](memory::MemPalace& palace) { return palace.dialogue_read(memory::kDialogueTailBytes); });
  if (tail && !tail->empty())
    prompt = fmt::format(
        "{}\n\n## Past Conversations (Verbatim Memory)\n{}\n---\nContinue the conversation "
        "naturally.",
        prompt, *tail);
  return prompt;
}

// Each of the four writes is tried on its own; a failure is logged and does not stop the rest.
// With a null reply, only the user's text is stored.
void AgentLoop::remember_exchange(const std::string& user_text, const std::string* reply) {
  with_palace([&](memory::MemPalace& palace) {
    if (auto r = palace.transcript_append("user", user_text); !r)
      support::log::warn(kTarget, "Failed to store user message: {}", r.error().display());
    if (auto r = palace.dialogue_append("user", user_text); !r)
      support::log::warn(kTarget, "Failed to store user dialogue: {}", r.error().display());
    if (!reply) return;
    if (auto r = palace.transcript_append("assistant", *reply); !r)
      support::log::warn(kTarget, "Failed to store assistant message: {}", r.error().display());
    if (auto r = palace.dialogue_append("assistant", *reply); !r)
      support::log::warn(kTarget, "Failed to store assistant dialogue: {}", r.error().display());
  });
}

// The limit is multiplied before it is divided: with 4096 the threshold is 3072, so an estimate of
// 3072 is kept as it is and 3073 is compressed.
std::vector<core::Message> AgentLoop::maybe_compress(std::vector<core::Message> history) {
  const std::uint64_t total = history_token_estimate(history);
  const std::uint64_t limit = config_.max_tokens;
  if (total <= limit * 3 / 4) return history;
  support::log::debug(kTarget, "Context at ~{:.0f}% of limit ({}/{}), compressing",
                      static_cast<double>(total) / static_cast<double>(limit) * 100.0, total,
                      limit);
  return compressor_.compress(std::move(history), limit);
}

// The browser starts before the prompt is built; the new session holds a single system message.
void AgentLoop::init_session() {
  start_browser();
  std::string prompt = build_system_prompt();
  {
    std::lock_guard lock(session_mutex_);
    session_ = std::vector<core::Message>{core::Message::make(core::Role::System, prompt)};
  }
  support::log::info(kTarget, "Session initialised with identity and memory");
}

std::expected<std::string, core::AgentError> AgentLoop::session_turn(const std::string& raw_input) {
  support::log::Span span("session_turn", {support::log::quoted("agent", config_.name)});
  // Invalid bytes recorded in the dialogue file would make every later read
  // of it fail, and so drop the past conversations from every later prompt.
  const std::string input =
      support::is_valid_utf8(raw_input) ? raw_input : support::lossy_utf8(raw_input);
  // init_session locks session_mutex_ itself, so the lock is released around the call to avoid
  // deadlocking on a mutex that is not recursive.
  std::unique_lock lock(session_mutex_);
  if (!session_) {
    lock.unlock();
    init_session();
    lock.lock();
  }
  // session_ is checked again because the lock was dropped; if it is still empty, the turn starts
  // without a system message.
  std::vector<core::Message> history =
      session_ ? std::move(*session_) : std::vector<core::Message>{};
  // session_ stays empty while the turn runs. If the turn fails, it remains empty, so the next
  // call starts a fresh session and the earlier history is gone.
  session_.reset();

  history.push_back(core::Message::make(
      core::Role::User, sanitizer_.sanitize_input(input, security::SanitizerConfig{})));
  auto turned = execute_turn(std::move(history));
  if (!turned) return std::unexpected(std::move(turned.error()));
  history = std::move(*turned);

  std::string reply = assistant_reply(history);
  // An empty reply counts as no reply, so only the user's text is stored.
  remember_exchange(input, reply.empty() ? nullptr : &reply);
  session_ = maybe_compress(std::move(history));
  set_status(core::AgentStatus::Idle);
  return reply;
}

// Keeps its own history and never touches session_, so it does not share state with session_turn.
std::expected<void, LoopError> AgentLoop::run(std::FILE* input) {
  support::log::Span span("agent_loop", {support::log::quoted("agent", config_.name)});
  support::log::info(kTarget, "Agent loop started (interactive)");
  start_browser();
  std::vector<core::Message> history{
      core::Message::make(core::Role::System, build_system_prompt())};

  // The prompt and its short pause appear only when the input is a terminal.
  const bool interactive = isatty(fileno(input));
  char* buffer = nullptr;
  std::size_t capacity = 0;
  // Frees getline's buffer on every return path, including the error returns.
  struct FreeBuffer {
    char*& p;
    ~FreeBuffer() { std::free(p); }
  } free_buffer{buffer};

  while (true) {
    if (interactive) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      print("\n\x1b[1m\x1b[96m»\x1b[0m ");
    }
    // errno is cleared so that a read error reports the cause from this call.
    errno = 0;
    const ssize_t read = getline(&buffer, &capacity, input);
    if (read < 0) {
      if (std::ferror(input)) return std::unexpected(LoopError{support::os_error_text(errno), {}});
      // End of input ends the loop as an exit word would.
      break;
    }
    std::string_view raw(buffer, static_cast<std::size_t>(read));
    // Invalid UTF-8 ends the loop with an error, whereas session_turn converts such input lossily.
    if (!support::is_valid_utf8(raw))
      return std::unexpected(LoopError{"stream did not contain valid UTF-8", {}});
    const std::string line(support::trim(raw));

    // Slash commands are compared case-insensitively after trimming. Unknown ones are reported and
    // the loop goes on; none of them reaches the provider or the memory.
    if (line.starts_with("/")) {
      const std::string command = support::to_lower(line);
      if (command == "/quit" || command == "/exit") {
        support::log::info(kTarget, "User requested exit via slash command");
        break;
      }
      if (command == "/help") {
        print(kHelpText);
      } else {
        print(fmt::format(
            "\n\x1b[33mUnknown command:\x1b[0m {}\nType \x1b[32m/help\x1b[0m for available "
            "commands.\n\n",
            line));
      }
      continue;
    }
    if (should_exit(line)) {
      support::log::info(kTarget, "User requested exit");
      break;
    }

    history.push_back(core::Message::make(
        core::Role::User, sanitizer_.sanitize_input(line, security::SanitizerConfig{})));
    auto turned = execute_turn(std::move(history));
    if (!turned) {
      const auto& error = turned.error();
      LoopError failure{error.display(), {}};
      if (auto cause = error.cause()) failure.causes.push_back(*cause);
      return std::unexpected(std::move(failure));
    }
    history = std::move(*turned);

    const std::string* reply = nullptr;
    // The pointer aims into history, so remember_exchange must run before history is reassigned by
    // compression.
    if (!history.empty() && history.back().role == core::Role::Assistant)
      reply = &history.back().content;
    remember_exchange(line, reply);
    history = maybe_compress(std::move(history));
    set_status(core::AgentStatus::Idle);
  }
  support::log::info(kTarget, "Agent loop finished");
  return {};
}

}  // namespace talvoren::agent
