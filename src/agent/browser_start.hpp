// Readies the browser for a session: starts (or finds) the browser daemon and,
// once it answers, registers the browser tools in the given registry. Called
// with the registry's lock held; may take minutes on first use.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "agent/tool_executor.hpp"

namespace talvoren::agent {

// Logs "Camoufox browser ready — ..." itself before registering the tools.
// On failure returns the text meant for the user; nothing is registered.
std::expected<void, std::string> start_browser_tools(ToolExecutor& tools,
                                                     const std::optional<std::string>& node_path);

}  // namespace talvoren::agent
