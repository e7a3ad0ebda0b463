// The two tools that give the agent the web through the browser daemon:
// `web_search` opens a site's search results, `web_browse` acts on the page
// the browser shows. Each holds its own client and nothing else; an execution
// stands alone and may run on any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "agent/tool.hpp"
#include "agent/tool_executor.hpp"
#include "browser/client.hpp"

namespace talvoren::agent {

inline constexpr std::string_view kBrowserToolsLogTarget = "talvoren_agent::browser_tools";

// The most a browser tool hands back, in bytes: a page of tens of megabytes
// would otherwise stay in the history and go with every later request.
inline constexpr std::size_t kMaxBrowserResultBytes = std::size_t{1} << 20;

// A browser tool's report: the `head` pieces, the snapshot, `refs_label`
// and the snapshot's element references in list notation, then `usage`.
// Within `cap` that is all. Past it, the snapshot is cut on a character
// boundary and followed by the truncation note, and the references line
// names only those in the part kept, so that the model still learns how the
// report ends and which elements it may use; the cut keeps as much of the
// snapshot as lets the whole fit the cap. A head too long to leave room for
// any of the snapshot is cut at the end, as any other output.
std::string browser_report(std::span<const std::string_view> head, std::string_view snapshot,
                           std::string_view refs_label, std::string_view usage,
                           std::size_t cap = kMaxBrowserResultBytes);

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
