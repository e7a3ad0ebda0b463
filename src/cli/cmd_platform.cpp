// `platform configure`: runs the platform wizard and reports its outcome.
// Every outcome is printed; the command itself never fails.
#include <fmt/format.h>

#include <cstdio>

#include "cli/handlers.hpp"
#include "support/log.hpp"
#include "support/terminal_text.hpp"
#include "tui/platform_wizard.hpp"

namespace talvoren::cli {

CommandResult cmd_platform(PlatformAction) {
  namespace log = support::log;
  constexpr std::string_view kTarget = "talvoren";
  log::info(kTarget, "Starting platform configuration wizard");
  const auto outcome = tui::run_platform_wizard();
  if (!outcome) {
    log::error(kTarget, "Platform wizard failed: {}", outcome.error());
    std::fflush(stdout);
    // The error may quote the configuration file or a service's reply.
    fmt::print(stderr, "Platform setup error: {}\n",
               support::strip_terminal_controls(outcome.error()));
    return {};
  }
  if (!*outcome) {
    fmt::print("Platform configuration cancelled.\n");
  } else {
    fmt::print("✅ Platform configuration saved!\n");
    fmt::print("   Run 'talvoren serve' to start the gateway.\n");
  }
  std::fflush(stdout);
  return {};
}

}  // namespace talvoren::cli
