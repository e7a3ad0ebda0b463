// A capability the model may invoke. Tools are owned by the registry and run
// on whichever thread runs the turn, so they hold no thread-bound state.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/types.hpp"

namespace talvoren::agent {

class Tool {
 public:
  virtual ~Tool() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual core::Json parameters() const = 0;
  // The result text, or the error's display text.
  virtual std::expected<std::string, std::string> execute(core::Json args) = 0;
};

struct ToolResult {
  std::string tool_call_id;
  bool success = false;
  std::string output;
  std::optional<std::string> error;
};

}  // namespace talvoren::agent
