// The "read" tool: a window of a file's lines, numbered by default. Stateless.
#pragma once

#include "agent/tool.hpp"

namespace talvoren::agent::tools {

class ReadTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

}  // namespace talvoren::agent::tools
