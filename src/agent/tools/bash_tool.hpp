// The "bash" tool: runs one command line through `sh -c` under a refusal
// list, a time limit and a cap on the returned text. Its two limits are fixed
// at construction; it is otherwise stateless.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/tool.hpp"

namespace talvoren::agent::tools {

class BashTool : public Tool {
 public:
  explicit BashTool(std::uint64_t timeout_secs = 120, std::size_t max_output = 100000)
      : timeout_secs_(timeout_secs), max_output_(max_output) {}

  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;

 private:
  std::uint64_t timeout_secs_;
  std::size_t max_output_;
};

}  // namespace talvoren::agent::tools
