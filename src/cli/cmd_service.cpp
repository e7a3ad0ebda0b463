// The `service` command: installs, removes or reports the per-user service.
// Every outcome is printed; the command itself never fails.
#include <fmt/format.h>

#include <cstdio>

#include "cli/handlers.hpp"
#include "core/service.hpp"
#include "support/terminal_text.hpp"

namespace talvoren::cli {
namespace {

// These turn each flag of the status report into a marked word: yes or no for Installed and
// Running, enabled or disabled for Auto-start.
const char* yes_no(bool value) { return value ? "✅ Yes" : "❌ No"; }
const char* enabled_disabled(bool value) { return value ? "✅ Enabled" : "❌ Disabled"; }

// The details hold what `systemctl` answered, and an error may quote a
// path or an outside program: text, never terminal control.
std::string shown(std::string_view text) { return support::strip_terminal_controls(text); }

void install_action() {
  fmt::print("📦 Installing TalVoren system service...\n");
  // Flushed before the install starts, so the heading is on screen before a failure line that goes
  // to stderr.
  std::fflush(stdout);
  auto status = core::install_service();
  // A failed install is reported on stderr, together with the way to run in the foreground, and
  // the command still succeeds.
  if (!status) {
    fmt::print(stderr, "❌ Failed to install service: {}\n", shown(status.error().display()));
    fmt::print(stderr, "   You can still run: talvoren run\n");
    return;
  }
  fmt::print("✅ TalVoren service installed successfully!\n");
  fmt::print("   Init system: {}\n", status->init_system);
  fmt::print("   Status: {}\n", shown(status->details));
  fmt::print("\n");
  fmt::print("   TalVoren will now start automatically on boot.\n");
}

void remove_action() {
  fmt::print("🗑️  Removing TalVoren system service...\n");
  std::fflush(stdout);
  auto removed = core::remove_service();
  // As with install, a failure is only printed; nothing is retried and the command still succeeds.
  if (!removed) {
    fmt::print(stderr, "❌ Failed to remove service: {}\n", shown(removed.error().display()));
    return;
  }
  fmt::print("✅ TalVoren service removed.\n");
}

void status_action() {
  // The check yields a status rather than an error, so all six lines print every time; the install
  // hint follows only when the service is not installed.
  auto status = core::check_service();
  fmt::print("📊 TalVoren Service Status\n");
  fmt::print("   Name: {}\n", status.name);
  fmt::print("   Init System: {}\n", status.init_system);
  fmt::print("   Installed: {}\n", yes_no(status.installed));
  fmt::print("   Running: {}\n", yes_no(status.running));
  fmt::print("   Auto-start: {}\n", enabled_disabled(status.auto_start));
  fmt::print("   Details: {}\n", shown(status.details));
  if (!status.installed) {
    fmt::print("\n");
    fmt::print("   💡 Install with: talvoren service install\n");
  }
}

}  // namespace

CommandResult cmd_service(ServiceAction action) {
  switch (action) {
    case ServiceAction::Install:
      install_action();
      break;
    case ServiceAction::Remove:
      remove_action();
      break;
    case ServiceAction::Status:
      status_action();
      break;
  }
  // Flushed here as well as inside the actions, so the whole report is out before control returns
  // to the entry point.
  std::fflush(stdout);
  return {};
}

}  // namespace talvoren::cli
