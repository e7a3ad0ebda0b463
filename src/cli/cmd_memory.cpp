/*
 * Handles the `memory` subcommand: it opens the "default" store first, then prints or logs one
 * line for the chosen action and succeeds.
 */
#include <fmt/format.h>

#include "cli/handlers.hpp"
#include "memory/palace.hpp"
#include "support/log.hpp"

namespace talvoren::cli {

CommandResult cmd_memory(const MemoryAction& action) {
  // Opening the store creates the wing's directories when they are missing.
  auto palace = memory::MemPalace::make("default");
  // A store that cannot be opened fails the command with its error, whatever the action asked for.
  if (!palace) return std::unexpected(CommandError{palace.error(), {}});
  switch (action.kind) {
    case MemoryAction::Kind::Status:
      fmt::print("Memory: initialized (in-memory)\n");
      break;
    case MemoryAction::Kind::Query:
      fmt::print("Memory query for: {}\n  (full memory query not yet implemented in CLI)\n",
                 action.query);
      break;
    case MemoryAction::Kind::Export:
      support::log::info("talvoren", "Exporting memory to {}", action.path.string());
      break;
  }
  std::fflush(stdout);
  return {};
}

}  // namespace talvoren::cli
