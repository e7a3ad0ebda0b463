#include "agent/browser_start.hpp"

namespace talvoren::agent {

std::expected<void, std::string> start_browser_tools(ToolExecutor&,
                                                     const std::optional<std::string>&) {
  return std::unexpected(std::string("the browser daemon manager is not available in this build"));
}

}  // namespace talvoren::agent
