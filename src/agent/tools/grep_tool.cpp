/*
 * Searches file contents by running ripgrep with the pattern, an optional glob filter and a path,
 * and maps its exit status to a result: exit 0 returns the kept output, exit 1 returns "(no
 * matches found)", and anything else, including a signal, returns rg's standard error as the
 * failure text.
 */
#include <fmt/format.h>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/program_output.hpp"
#include "agent/tools/tool_args.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace talvoren::agent::tools {
namespace {

constexpr std::uint64_t kDefaultMaxResults = 50;

}  // namespace

std::string GrepTool::name() const { return "grep"; }

std::string GrepTool::description() const {
  return "Search file contents using regex patterns. Returns matching lines with file paths and "
         "line numbers.";
}

core::Json GrepTool::parameters() const {
  return object_schema(
      {{"pattern", schema_property("string", "Regex pattern to search for")},
       {"path", schema_property("string", "Directory or file to search in", ".")},
       {"file_glob", schema_property("string", "Filter file types (e.g., '*.rs', '*.py')", "")},
       {"max_results",
        schema_property("integer", "Maximum number of results", kDefaultMaxResults)}},
      {"pattern"});
}

std::expected<std::string, std::string> GrepTool::execute(core::Json args) {
  auto pattern = required_string(args, "pattern");
  if (!pattern) return std::unexpected(pattern.error());
  const std::string path = optional_string(args, "path", ".");
  const std::string file_glob = optional_string(args, "file_glob", "");
  const std::uint64_t max_results = optional_count(args, "max_results", kDefaultMaxResults);

  // The pattern goes in as the value of --regexp and the path after "--", so
  // neither can be taken for an option (rg's --pre would run a program).
  support::ProcessSpec spec;
  // --max-count bounds matching lines per file, not in total, so a search over many files can
  // return more than max_results lines.
  spec.argv = {"rg",           "--line-number", "--with-filename",
               "--no-heading", "--max-count",   std::to_string(max_results),
               "--regexp",     *pattern};
  // An empty glob, the default, adds no filter.
  if (!file_glob.empty()) {
    spec.argv.push_back("--glob");
    spec.argv.push_back(file_glob);
  }
  spec.argv.push_back("--");
  spec.argv.push_back(path);

  bound_capture(spec);
  auto run = support::run_process(spec);
  if (!run) return std::unexpected(fmt::format("Failed to run ripgrep: {}", run.error()));
  if (run->signal == 0 && run->exit_code == 0) return kept_output(*run);
  // rg exits 1 when nothing matched and 2 on an error such as an invalid regex or a missing path,
  // which falls to the failure below.
  if (run->signal == 0 && run->exit_code == 1) return std::string("(no matches found)");
  return std::unexpected(fmt::format("rg failed: {}", support::lossy_utf8(run->stderr_bytes)));
}

}  // namespace talvoren::agent::tools
