// The "write" tool: creates or overwrites a file, making missing parent
// directories. Stateless.
#pragma once

#include "agent/tool.hpp"

namespace talvoren::agent::tools {

class WriteTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

}  // namespace talvoren::agent::tools
