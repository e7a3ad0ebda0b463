/*
 * Joins browser start-up and tool registration: the tools are registered only after init_browser
 * returns a client.
 */
#include "agent/browser_start.hpp"

#include "agent/browser_manager.hpp"
#include "agent/browser_tools.hpp"
#include "support/log.hpp"

namespace talvoren::agent {

std::expected<void, std::string> start_browser_tools(ToolExecutor& tools,
                                                     const std::optional<std::string>& node_path) {
  auto client = init_browser(node_path);
  // The failure text passes through unchanged, so the caller shows init_browser's own hints.
  if (!client) return std::unexpected(std::move(client.error()));
  support::log::info("talvoren_agent::agent_loop",
                     "Camoufox browser ready — registering web_search and web_browse tools");
  register_browser_tools(tools, std::move(*client));
  return {};
}

}  // namespace talvoren::agent
