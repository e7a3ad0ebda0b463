#include <fmt/format.h>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/file_io.hpp"
#include "agent/tools/tool_args.hpp"

namespace talvoren::agent::tools {
namespace {

// The file is held whole, and again as the edited text; 64 MiB is far above
// any source file, and a larger one (a log, a data dump) is better changed
// with sed through the bash tool than loaded twice into memory. The edited
// text is held to the same bound: a long new_string put in place of a
// frequent short text could otherwise ask for terabytes.
constexpr std::size_t kMaxEditBytes = std::size_t{64} << 20;

struct Replaced {
  std::string text;
  std::size_t count = 0;
};

// How many occurrences replace_all will replace. `from` must not be empty.
std::size_t count_occurrences(std::string_view text, std::string_view from) {
  std::size_t count = 0;
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string_view::npos;
       pos += from.size())
    ++count;
  return count;
}

// Whether replacing `count` occurrences of `from` by `to` keeps `text` within
// `max_bytes` (which `text` is within).
bool fits_after_replacing(std::string_view text, std::size_t count, std::string_view from,
                          std::string_view to, std::size_t max_bytes) {
  if (to.size() <= from.size()) return true;
  return count <= (max_bytes - text.size()) / (to.size() - from.size());
}

// Every non-overlapping occurrence, scanning from the start. `from` must not
// be empty.
Replaced replace_all(std::string_view text, std::string_view from, std::string_view to) {
  Replaced result;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;) {
    result.text.append(text, pos, hit - pos);
    result.text += to;
    pos = hit + from.size();
    ++result.count;
  }
  result.text.append(text, pos);
  return result;
}

}  // namespace

std::string EditTool::name() const { return "edit"; }

std::string EditTool::description() const {
  return "Apply a targeted find-and-replace edit to a file using fuzzy matching. Use this instead "
         "of rewriting entire files.";
}

core::Json EditTool::parameters() const {
  return object_schema({{"file_path", schema_property("string", "Path to the file to edit")},
                        {"old_string", schema_property("string", "Exact text to find and replace")},
                        {"new_string", schema_property("string", "Replacement text")}},
                       {"file_path", "old_string", "new_string"});
}

std::expected<std::string, std::string> EditTool::execute(core::Json args) {
  auto file_path = required_string(args, "file_path");
  if (!file_path) return std::unexpected(file_path.error());
  auto old_string = required_string(args, "old_string");
  if (!old_string) return std::unexpected(old_string.error());
  auto new_string = required_string(args, "new_string");
  if (!new_string) return std::unexpected(new_string.error());
  // An empty text "occurs" between every two characters; replacing it would
  // scatter new_string through the whole file.
  if (old_string->empty()) return std::unexpected(std::string("'old_string' must not be empty"));

  auto content = read_text_file(*file_path, kMaxEditBytes);
  if (!content)
    return std::unexpected(fmt::format("Failed to read '{}': {}", *file_path, content.error()));
  const std::size_t count = count_occurrences(*content, *old_string);
  if (count == 0)
    return std::unexpected(fmt::format("Could not find the specified text in '{}'", *file_path));
  if (!fits_after_replacing(*content, count, *old_string, *new_string, kMaxEditBytes))
    return std::unexpected(
        fmt::format("Failed to edit '{}': the edited text would be larger than {} bytes",
                    *file_path, kMaxEditBytes));

  const Replaced replaced = replace_all(*content, *old_string, *new_string);
  if (auto written = write_text_file(*file_path, replaced.text); !written)
    return std::unexpected(fmt::format("Failed to write '{}': {}", *file_path, written.error()));
  return fmt::format("Applied {} replacement(s) to {} ({} → {} bytes)", replaced.count, *file_path,
                     content->size(), replaced.text.size());
}

}  // namespace talvoren::agent::tools
