// Subcommands whose handlers are not built yet. A handler moves out of this
// file into its own `cmd_<name>.cpp` when it is built.
#include <fmt/format.h>

#include "cli/handlers.hpp"

namespace talvoren::cli {
namespace {
CommandResult not_available(const char* word) {
  return std::unexpected(CommandError{fmt::format("'{}' is not available yet", word), {}});
}
}  // namespace

CommandResult cmd_serve(const std::string&, const std::string&, std::uint16_t) {
  return not_available("serve");
}
CommandResult cmd_browser(const BrowserAction&) { return not_available("browser"); }
CommandResult cmd_setup() { return not_available("setup"); }
CommandResult cmd_platform(PlatformAction) { return not_available("platform"); }

}  // namespace talvoren::cli
