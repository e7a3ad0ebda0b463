// The subcommand handlers that the main body dispatches to. Each one lives in
// its own `cmd_<name>.cpp`; a handler returns success or an error that the
// entry point prints as "Error: ..." with exit status 1.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/actions.hpp"

namespace talvoren::cli {

struct CommandError {
  std::string text;                 // the display text
  std::vector<std::string> causes;  // the chain of causes, outermost first
};
using CommandResult = std::expected<void, CommandError>;

CommandResult cmd_run(const std::string& profile, const std::string& platform,
                      const std::optional<std::string>& prompt);
CommandResult cmd_serve(const std::string& profile, const std::string& host, std::uint16_t port);
CommandResult cmd_init();
CommandResult cmd_profiles();
CommandResult cmd_skills(const SkillsAction& action);
CommandResult cmd_memory(const MemoryAction& action);
CommandResult cmd_browser(const BrowserAction& action);
CommandResult cmd_setup();
CommandResult cmd_tui();
CommandResult cmd_service(ServiceAction action);
CommandResult cmd_platform(PlatformAction action);

}  // namespace talvoren::cli
