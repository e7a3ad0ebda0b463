// The two tools that give the agent the web through the browser daemon:
// `web_search` opens a site's search results, `web_browse` acts on the page
// the browser shows. Each holds its own client and nothing else; an execution
// stands alone and may run on any thread.
#pragma once

#include <string_view>

#include "agent/tool.hpp"
#include "agent/tool_executor.hpp"
#include "browser/client.hpp"

namespace talvoren::agent {

inline constexpr std::string_view kBrowserToolsLogTarget = "talvoren_agent::browser_tools";

// Searches one of a fixed set of sites through the daemon's search macros and
// reports the landing page's snapshot with its element references.
class WebSearchTool : public Tool {
 public:
  explicit WebSearchTool(browser::BrowserClient client) : client_(std::move(client)) {}
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;

 private:
  browser::BrowserClient client_;
};

// Navigates, clicks, types, scrolls, goes back or forward or reloads, then
// reports the page's snapshot with its element references.
class WebBrowseTool : public Tool {
 public:
  explicit WebBrowseTool(browser::BrowserClient client) : client_(std::move(client)) {}
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;

 private:
  browser::BrowserClient client_;
};

// Files both tools in `tools` (replacing earlier ones of the same names): the
// search tool with a copy of `client`, the browse tool with `client` itself.
void register_browser_tools(ToolExecutor& tools, browser::BrowserClient client);

}  // namespace talvoren::agent
