// The dashboard's agent thread: it owns the agent, starts its session, then
// runs one session turn per typed line and reports through events.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "agent/agent_session.hpp"
#include "support/channel.hpp"
#include "tui/tui_event.hpp"

namespace talvoren::cli {

// Shared by the agent thread and the command: whether the thread is busy
// (starting the session or in a turn), and whether the command has stopped
// wanting more work from it.
class AgentTaskControl {
 public:
  // False once `stop` was called: the thread must not start more work.
  bool begin_work();
  void end_work();
  // Asks the thread to take no further line; true when it was busy, so that
  // waiting for it could take as long as a whole turn.
  bool stop();

 private:
  std::mutex mutex_;
  bool busy_ = true;  // the session start begins at once
  bool stopped_ = false;
};

// Sends "INITIALISING...", starts the session ("AGENT READY" or
// "SESSION INIT ERROR: ..."), sends `stats`, then serves the lines in
// arrival order ("PROCESSING...", then `stats` and the reply, or
// "ERROR: ..."), until the line channel is closed and empty or `control` is
// stopped.
void tui_agent_task(
    std::unique_ptr<agent::AgentSession> agent, tui::Stats stats,
    support::Sender<tui::TuiEvent> events, support::Receiver<std::string> lines,
    std::shared_ptr<AgentTaskControl> control = std::make_shared<AgentTaskControl>());

}  // namespace talvoren::cli
