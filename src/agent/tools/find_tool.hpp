// The "find" tool: finds files by name with `fd` (Debian's `fdfind`), falling
// back to `find` when fd runs and fails. Stateless.
#pragma once

#include "agent/tool.hpp"

namespace talvoren::agent::tools {

class FindTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

}  // namespace talvoren::agent::tools
