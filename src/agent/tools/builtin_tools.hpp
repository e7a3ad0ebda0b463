// The seven built-in tools the model works with: file access (read, write,
// edit), the shell (bash) and search and listing through outside programs
// (grep, find, ls). All but BashTool are stateless; BashTool's two limits are
// fixed at construction. Any thread may run them, one call at a time each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/tool.hpp"

namespace talvoren::agent::tools {

// A window of a file's lines, numbered by default.
class ReadTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

// Creates or overwrites a file, making missing parent directories.
class WriteTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

// Replaces every occurrence of an exact text in a file.
class EditTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

// Runs one command line through `sh -c` under a refusal list, a time limit
// (the whole process group is killed when it passes) and a cap on the text
// returned.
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

// Searches file contents with ripgrep (`rg`).
class GrepTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

// Finds files by name with `fd` (Debian's `fdfind`), falling back to `find`
// when fd runs and fails.
class FindTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

// Lists a directory with `ls`.
class LsTool : public Tool {
 public:
  std::string name() const override;
  std::string description() const override;
  core::Json parameters() const override;
  std::expected<std::string, std::string> execute(core::Json args) override;
};

}  // namespace talvoren::agent::tools
