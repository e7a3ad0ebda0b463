#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/file_io.hpp"
#include "agent/tools/line_window.hpp"
#include "agent/tools/tool_args.hpp"

namespace talvoren::agent::tools {
namespace {

constexpr std::uint64_t kDefaultOffset = 1;
constexpr std::uint64_t kDefaultLimit = 500;
// The most text one read shows. The file is streamed and only the window is
// kept, but a window can still be huge (one 5 GB line, or a large limit over
// long lines). 4 MiB is about a million tokens, more than any model's context
// and far more than a window of any real source file, so past it the text is
// cut with a note instead of being held in memory or failing the read.
constexpr std::size_t kMaxShownBytes = std::size_t{4} << 20;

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

  const std::uint64_t first = offset == 0 ? 0 : offset - 1;
  LineWindow window(
      {.first = first, .count = limit, .numbered = line_numbers, .max_bytes = kMaxShownBytes});
  auto read = read_text_chunks(*file_path, [&](std::string_view chunk) { window.append(chunk); });
  if (!read)
    return std::unexpected(fmt::format("Failed to read '{}': {}", *file_path, read.error()));
  window.finish();

  const std::uint64_t total = window.total();
  const std::uint64_t start = std::min(first, total);
  const std::uint64_t asked_end = std::min(saturating_add(start, limit), total);
  if (start == asked_end) return fmt::format("(empty — file has {} lines)", total);

  // Fewer lines than asked for are shown only when the text reached its bound.
  const std::uint64_t shown = window.shown();
  const std::uint64_t end = start + shown;
  std::string text = window.take_text();
  if (const auto& cut = window.cut_line()) {
    text += fmt::format(
        "\n\n[line {} is cut after {} of its {} bytes: at most {} bytes are shown at once]",
        cut->number, cut->kept_bytes, cut->line_bytes, kMaxShownBytes);
  } else if (end < asked_end) {
    text += fmt::format("\n\n[stopped before line {}: at most {} bytes are shown at once]", end + 1,
                        kMaxShownBytes);
  }
  if (end >= total) {
    text += fmt::format("\n\n--- {}/{} lines ---", shown, total);
  } else {
    text += fmt::format("\n\n--- {}/{} lines shown (use offset={}, limit={} for more) ---", shown,
                        total, end + 1, limit);
  }
  return text;
}

}  // namespace talvoren::agent::tools
