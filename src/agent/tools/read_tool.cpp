#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/file_io.hpp"
#include "agent/tools/lines.hpp"
#include "agent/tools/tool_args.hpp"

namespace talvoren::agent::tools {
namespace {

constexpr std::uint64_t kDefaultOffset = 1;
constexpr std::uint64_t kDefaultLimit = 500;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

std::string ReadTool::name() const { return "read"; }

std::string ReadTool::description() const {
  return "Read the contents of a file. Optionally show line numbers and limit output.";
}

core::Json ReadTool::parameters() const {
  return object_schema(
      {{"file_path", schema_property("string", "Path to the file to read")},
       {"offset",
        schema_property("integer", "Line number to start from (1-indexed)", kDefaultOffset)},
       {"limit", schema_property("integer", "Maximum number of lines to read", kDefaultLimit)},
       {"line_numbers", schema_property("boolean", "Show line numbers next to each line", true)}},
      {"file_path"});
}

std::expected<std::string, std::string> ReadTool::execute(core::Json args) {
  auto file_path = required_string(args, "file_path");
  if (!file_path) return std::unexpected(file_path.error());
  const std::uint64_t offset = optional_count(args, "offset", kDefaultOffset);
  const std::uint64_t limit = optional_count(args, "limit", kDefaultLimit);
  const bool line_numbers = optional_flag(args, "line_numbers", true);

  auto content = read_text_file(*file_path);
  if (!content)
    return std::unexpected(fmt::format("Failed to read '{}': {}", *file_path, content.error()));

  const std::vector<std::string_view> lines = split_lines(*content);
  const std::uint64_t total = lines.size();
  const std::uint64_t start = std::min(offset == 0 ? 0 : offset - 1, total);
  const std::uint64_t end = std::min(saturating_add(start, limit), total);
  if (start == end) return fmt::format("(empty — file has {} lines)", total);

  const std::span<const std::string_view> window(lines.begin() + static_cast<long>(start),
                                                 lines.begin() + static_cast<long>(end));
  const std::string text =
      line_numbers ? join(numbered_lines(window, start), "\n") : join(window, "\n");
  const std::uint64_t shown = end - start;
  if (saturating_add(start, limit) >= total)
    return fmt::format("{}\n\n--- {}/{} lines ---", text, shown, total);
  return fmt::format("{}\n\n--- {}/{} lines shown (use offset={}, limit={} for more) ---", text,
                     shown, total, end + 1, limit);
}

}  // namespace talvoren::agent::tools
