/*
 * Keeps the tools in a map keyed by their names, lists their definitions for a request, and runs a
 * model's tool call by name. A missing tool or a failing one is turned into a ToolResult with
 * success false and an error text.
 */
#include "agent/tool_executor.hpp"

#include <exception>

#include "agent/tools/builtin_tools.hpp"
#include "support/log.hpp"

namespace talvoren::agent {
namespace {

constexpr std::string_view kTarget = "talvoren_agent::tools";

// Runs the tool; an exception escaping it counts as its failure.
std::expected<std::string, std::string> run_tool(Tool& tool, core::Json args) {
  // Only exceptions derived from std::exception become failures; anything else leaves execute().
  try {
    return tool.execute(std::move(args));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

void ToolExecutor::register_tool(std::unique_ptr<Tool> tool) {
  // The name is read before the pointer is moved into the map.
  std::string key = tool->name();
  support::log::debug(kTarget, "Registering tool: {}", key);
  tools_.insert_or_assign(std::move(key), std::move(tool));
}

void ToolExecutor::register_builtins() {
  register_tool(std::make_unique<tools::ReadTool>());
  register_tool(std::make_unique<tools::WriteTool>());
  register_tool(std::make_unique<tools::EditTool>());
  register_tool(std::make_unique<tools::BashTool>(120, 100000));
  register_tool(std::make_unique<tools::GrepTool>());
  register_tool(std::make_unique<tools::FindTool>());
  register_tool(std::make_unique<tools::LsTool>());
  // The count is a literal matching the seven registrations above.
  support::log::debug(kTarget, "Registered {} built-in tools", 7);
}

std::vector<core::ToolDefinition> ToolExecutor::definitions() const {
  std::vector<core::ToolDefinition> definitions;
  definitions.reserve(tools_.size());
  // The order follows the unordered map's iteration and is not specified.
  for (const auto& [key, tool] : tools_)
    definitions.push_back({tool->name(), tool->description(), tool->parameters()});
  return definitions;
}

ToolResult ToolExecutor::execute(const core::ToolCall& call) {
  support::log::Span span("tool_exec", {support::log::quoted("tool", call.name)});
  // Starts as a failure carrying the call's id, so every return path answers the same call.
  ToolResult result{call.id, false, "", std::nullopt};

  auto found = tools_.find(call.name);
  if (found == tools_.end()) {
    support::log::warn(kTarget, "Tool '{}' not found", call.name);
    result.error = fmt::format("Tool '{}' is not available", call.name);
    return result;
  }

  // Writing the arguments out walks all of them: only for a line that shows.
  if (support::log::enabled(support::log::Level::Debug, kTarget))
    support::log::debug(kTarget, "Executing tool '{}' with args: {}", call.name,
                        call.arguments.dump(-1, ' ', false, core::Json::error_handler_t::replace));
  // The arguments are copied, since the call is only borrowed.
  auto outcome = run_tool(*found->second, call.arguments);
  if (outcome) {
    support::log::debug(kTarget, "Tool '{}' succeeded ({} bytes)", call.name, outcome->size());
    result.success = true;
    result.output = std::move(*outcome);
  } else {
    support::log::error(kTarget, "Tool '{}' failed: {}", call.name, outcome.error());
    result.error = std::move(outcome.error());
  }
  return result;
}

}  // namespace talvoren::agent
