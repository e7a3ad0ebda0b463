#include "cli/cmd_tui.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "agent/agent_loop.hpp"
#include "agent/agent_loop_session.hpp"
#include "cli/handlers.hpp"
#include "cli/main_body.hpp"
#include "core/agent_config.hpp"
#include "core/config_loader.hpp"
#include "support/dirs.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/signals.hpp"
#include "tui/run_app.hpp"

namespace talvoren::cli {
namespace {

namespace log = support::log;
constexpr std::string_view kTarget = "talvoren";
constexpr std::size_t kChannelCapacity = 256;

// The same values in every report: the agent's configuration never changes.
tui::Stats stats_of(const core::AgentConfig& config) {
  return tui::Stats{config.providers.default_name, config.model, 0, config.max_tokens, 0};
}

// A sink that drops everything: logging must not reach the screen the
// dashboard draws on, even when its file cannot be opened.
class DiscardSink : public log::Sink {
 public:
  void write(const log::Record&) override {}
};

// While the dashboard owns the terminal, log lines go to ~/.talvoren/tui.log.
std::shared_ptr<log::Sink> log_to_file() {
  std::shared_ptr<log::Sink> sink;
  if (auto home = support::home_dir()) {
    const auto dir = *home / ".talvoren";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    sink = log::make_file_sink(dir / "tui.log");
  }
  if (!sink) sink = std::make_shared<DiscardSink>();
  return log::replace_sink(std::move(sink));
}

}  // namespace

bool AgentTaskControl::begin_work() {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  busy_ = true;
  return true;
}

void AgentTaskControl::end_work() {
  std::lock_guard lock(mutex_);
  busy_ = false;
}

bool AgentTaskControl::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  return busy_;
}

void tui_agent_task(std::unique_ptr<agent::AgentSession> agent, tui::Stats stats,
                    support::Sender<tui::TuiEvent> events, support::Receiver<std::string> lines,
                    std::shared_ptr<AgentTaskControl> control) {
  // The work ends before its report is sent: a send never waits long, since
  // the dashboard drains the channel each tick or is gone.
  if (!control->begin_work()) return;
  events.send(tui::Status{"INITIALISING..."});
  auto started = agent->init_session();
  control->end_work();
  // A failed start is only reported: each turn starts the session when none is there.
  events.send(tui::Status{started ? std::string("AGENT READY")
                                  : "SESSION INIT ERROR: " + started.error().display()});
  events.send(stats);

  while (auto line = lines.recv()) {
    if (!control->begin_work()) break;
    events.send(tui::Status{"PROCESSING..."});
    auto reply = agent->session_turn(*line);
    control->end_work();
    if (reply) {
      events.send(stats);
      events.send(tui::AgentOutput{std::move(*reply)});
    } else {
      events.send(tui::Status{"ERROR: " + reply.error().display()});
    }
  }
}

CommandResult cmd_tui() {
  log::info(kTarget, "Launching TUI with live agent");
  auto config = core::load_agent_config();
  auto [input_tx, input_rx] = support::make_channel<std::string>(kChannelCapacity);
  auto [event_tx, event_rx] = support::make_channel<tui::TuiEvent>(kChannelCapacity);
  const tui::Stats stats = stats_of(config);
  auto agent = std::make_unique<agent::AgentLoop>(std::move(config));
  // The dashboard shows the replies; nothing else may write on its screen.
  agent->show_indicator = false;
  agent->show_output = false;

  const auto console_sink = log_to_file();
  // The tools' children must not read the keys or draw on the dashboard's
  // terminal, for as long as the dashboard and its agent thread are there.
  const support::ChildrenWithoutTerminal children_off_terminal;
  auto control = std::make_shared<AgentTaskControl>();
  std::thread agent_thread(tui_agent_task,
                           std::make_unique<agent::AgentLoopSession>(std::move(agent)), stats,
                           event_tx, std::move(input_rx), control);

  auto outcome = tui::run_tui(std::move(event_rx), std::move(input_tx));
  if (console_sink) log::replace_sink(console_sink);
  if (outcome) log::info(kTarget, "TUI closed");

  if (control->stop()) {
    // The agent is starting its session or in a turn: the program's end
    // abandons it, since its destructors must not run under it.
    if (!outcome)
      std::fputs(format_command_error(CommandError{outcome.error().text, {}}).c_str(), stderr);
    support::exit_abandoning_threads(outcome ? 0 : 1);
  }
  // Idle, it sees the closed line channel (or the stop) and ends at once.
  agent_thread.join();
  if (!outcome) return std::unexpected(CommandError{outcome.error().text, {}});
  return {};
}

}  // namespace talvoren::cli
