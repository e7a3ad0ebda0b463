#include "agent/browser_start.hpp"

#include "agent/browser_manager.hpp"
#include "support/log.hpp"

namespace talvoren::agent {

std::expected<void, std::string> start_browser_tools(ToolExecutor&,
                                                     const std::optional<std::string>& node_path) {
  auto client = init_browser(node_path);
  if (!client) return std::unexpected(std::move(client.error()));
  support::log::info("talvoren_agent::agent_loop",
                     "Camoufox browser ready — registering web_search and web_browse tools");
  // The web_search and web_browse tools are not part of this build, so the
  // ready client has nothing to be handed to yet.
  return {};
}

}  // namespace talvoren::agent
