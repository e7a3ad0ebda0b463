#include "agent/agent_loop.hpp"
#include "cli/handlers.hpp"
#include "core/config_loader.hpp"
#include "support/log.hpp"
#include "tui/banner.hpp"

namespace talvoren::cli {

CommandResult cmd_run(const std::string& profile, const std::string& platform,
                      const std::optional<std::string>& prompt) {
  tui::print_banner();
  support::log::info("talvoren", "Running agent (profile={}, platform={})", profile, platform);
  agent::AgentLoop agent(core::load_agent_config());
  // The platform and the prompt only reach the log: the terminal loop runs whatever they say.
  if (prompt) support::log::info("talvoren", "Starting with prompt: {}", *prompt);
  auto finished = agent.run();
  if (!finished)
    return std::unexpected(CommandError{finished.error().text, finished.error().causes});
  return {};
}

}  // namespace talvoren::cli
