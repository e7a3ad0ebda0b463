// `setup`: runs the provider setup wizard and reports its outcome. Every
// outcome is printed; the command itself never fails.
#include <fmt/format.h>

#include <cstdio>

#include "cli/handlers.hpp"
#include "support/log.hpp"
#include "support/terminal_text.hpp"
#include "support/text.hpp"
#include "tui/setup.hpp"

namespace talvoren::cli {

CommandResult cmd_setup() {
  namespace log = support::log;
  constexpr std::string_view kTarget = "talvoren";
  log::info(kTarget, "Starting setup wizard");
  const auto outcome = tui::run_setup_wizard();
  if (!outcome) {
    log::error(kTarget, "Setup wizard failed: {}", outcome.error());
    std::fflush(stdout);
    // The error may quote the configuration file or a service's reply.
    fmt::print(stderr, "Setup error: {}\n", support::strip_terminal_controls(outcome.error()));
    return {};
  }
  if (!*outcome) {
    fmt::print("Setup cancelled.\n");
    std::fflush(stdout);
    return {};
  }
  const tui::WizardResult& result = **outcome;
  if (result.connection_ok) {
    fmt::print("\n✅ Setup complete! Provider '{}' configured successfully.\n", result.kind);
  } else {
    fmt::print("\n⚠️  Setup saved but connection test failed for '{}'.\n", result.kind);
    fmt::print("   Check your API key and base URL, then try again.\n");
  }
  fmt::print("   Config: {}\n", support::lossy_utf8(result.config_path.native()));
  std::fflush(stdout);
  return {};
}

}  // namespace talvoren::cli
