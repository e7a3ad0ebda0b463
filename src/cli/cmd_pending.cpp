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

CommandResult cmd_tui() { return not_available("tui"); }

}  // namespace talvoren::cli
