/*
 * Handles the `skills` subcommand: listing scans the installed skills and prints each one's name
 * with its trust level, while install and remove only log what they were given; every action
 * succeeds.
 */
#include <fmt/format.h>

#include "cli/handlers.hpp"
#include "skills/catalogue.hpp"
#include "support/log.hpp"
#include "support/terminal_text.hpp"

namespace talvoren::cli {

CommandResult cmd_skills(const SkillsAction& action) {
  switch (action.kind) {
    case SkillsAction::Kind::List: {
      skills::SkillsManager catalogue;
      const auto found = catalogue.scan();
      if (found.empty()) {
        fmt::print("No skills installed.\n");
        break;
      }
      fmt::print("Installed skills:\n");
      // Each name is stripped of terminal controls before printing, and the trust level goes out
      // as its debug name.
      for (const auto& meta : found)
        fmt::print("  - {} ({})\n", support::strip_terminal_controls(meta.name),
                   skills::debug_name(meta.trust));
      break;
    }
    case SkillsAction::Kind::Install:
      support::log::info("talvoren", "Skill install from {} (placeholder — integrate skill hub)",
                         action.source);
      break;
    case SkillsAction::Kind::Remove:
      support::log::info("talvoren", "Skill remove: {} (placeholder)", action.name);
      break;
  }
  std::fflush(stdout);
  return {};
}

}  // namespace talvoren::cli
