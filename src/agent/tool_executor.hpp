// The agent's registry of tools, keyed by name. It has no lock of its own:
// the agent keeps it behind a mutex and holds that mutex while a tool runs.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/tool.hpp"
#include "core/types.hpp"

namespace talvoren::agent {

class ToolExecutor {
 public:
  // Files the tool under its name; a tool of the same name is replaced.
  void register_tool(std::unique_ptr<Tool> tool);
  void register_builtins();
  std::vector<core::ToolDefinition> definitions() const;
  // Never fails: an unknown tool or a failing one yields success == false.
  ToolResult execute(const core::ToolCall& call);

 private:
  std::unordered_map<std::string, std::unique_ptr<Tool>> tools_;
};

}  // namespace talvoren::agent
