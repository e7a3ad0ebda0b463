#include "agent/browser_tools.hpp"

#include <memory>

#include "support/log.hpp"

namespace talvoren::agent {

void register_browser_tools(ToolExecutor& tools, browser::BrowserClient client) {
  tools.register_tool(std::make_unique<WebSearchTool>(client));
  tools.register_tool(std::make_unique<WebBrowseTool>(std::move(client)));
  support::log::info(kBrowserToolsLogTarget, "Registered browser tools: web_search, web_browse");
}

}  // namespace talvoren::agent
