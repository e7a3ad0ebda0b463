/*
 * Implements a tool that writes a string argument to a file. Both arguments are required strings,
 * and when the path has a parent directory it is created first; only then is the file written
 * through write_text_file. Each failure becomes an error naming its step, and success reports the
 * content's byte count.
 */
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/file_io.hpp"
#include "agent/tools/tool_args.hpp"
#include "support/os_error.hpp"

namespace talvoren::agent::tools {

std::string WriteTool::name() const { return "write"; }

std::string WriteTool::description() const {
  return "Write content to a file, creating parent directories if needed. Overwrites existing "
         "content.";
}

core::Json WriteTool::parameters() const {
  return object_schema({{"file_path", schema_property("string", "Path to the file to write")},
                        {"content", schema_property("string", "Content to write to the file")}},
                       {"file_path", "content"});
}

std::expected<std::string, std::string> WriteTool::execute(core::Json args) {
  auto file_path = required_string(args, "file_path");
  if (!file_path) return std::unexpected(file_path.error());
  auto content = required_string(args, "content");
  if (!content) return std::unexpected(content.error());

  const std::filesystem::path parent = std::filesystem::path(*file_path).parent_path();
  // A bare file name has an empty parent, so nothing is created and the file is written relative
  // to the working directory.
  if (!parent.empty()) {
    std::error_code ec;
    // Cut short at a NUL byte, the path would name other directories.
    if (parent.native().find('\0') != std::string::npos)
      ec = std::make_error_code(std::errc::invalid_argument);
    else
      std::filesystem::create_directories(parent, ec);
    if (ec)
      return std::unexpected(
          fmt::format("Failed to create parent directory: {}", support::os_error_text(ec)));
  }
  if (auto written = write_text_file(*file_path, *content); !written)
    return std::unexpected(fmt::format("Failed to write '{}': {}", *file_path, written.error()));
  // The count is in bytes, not characters: a two-byte UTF-8 character counts as 2.
  return fmt::format("Wrote {} bytes to {}", content->size(), *file_path);
}

}  // namespace talvoren::agent::tools
