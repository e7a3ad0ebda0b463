#include <fmt/format.h>

#include <cstdio>

#include "agent/browser_tools.hpp"
#include "browser/client.hpp"
#include "cli/handlers.hpp"
#include "support/terminal_text.hpp"

namespace talvoren::cli {
namespace {

void print_health(const browser::BrowserClient& client) {
  // An unreachable daemon is a summary too: its fields say false, 0 and 0.
  const browser::BrowserHealth health = client.health();
  fmt::print(
      "✅ Camofox Browser — Health OK\n   Engine: {}\n   Browser connected: {}\n   Active tabs: "
      "{}\n   Active sessions: {}\n",
      health.engine, health.browser_connected, health.active_tabs, health.active_sessions);
}

// Runs the tool as the model would and prints the text the model would get,
// without the terminal controls a page (or the daemon) may have put in it.
void run_tool(agent::Tool& tool, core::Json args, std::string_view failure) {
  auto result = tool.execute(std::move(args));
  if (result) {
    fmt::print("{}\n", support::strip_terminal_controls(*result));
  } else {
    fmt::print(stderr, "{}: {}\n", failure, support::strip_terminal_controls(result.error()));
  }
}

}  // namespace

// Works only against a daemon that is already running: it loads no
// configuration and starts nothing, and whatever happens the command succeeds.
CommandResult cmd_browser(const BrowserAction& action) {
  browser::BrowserClient client;
  switch (action.kind) {
    case BrowserAction::Kind::Health:
      print_health(client);
      break;
    case BrowserAction::Kind::Search: {
      agent::WebSearchTool tool(std::move(client));
      run_tool(tool, core::Json{{"query", action.query}, {"site", action.site}}, "Search failed");
      break;
    }
    case BrowserAction::Kind::Browse: {
      agent::WebBrowseTool tool(std::move(client));
      run_tool(tool, core::Json{{"url", action.url}}, "Browse failed");
      break;
    }
  }
  std::fflush(stdout);
  return {};
}

}  // namespace talvoren::cli
