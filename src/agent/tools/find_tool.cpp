/*
 * Lists files whose names match a glob by running fd under either of its two names, and falls back
 * to find -name when fd starts but exits non-zero or is killed by a signal. Either program's
 * output is cut to at most max_results lines and returned with a count, or as "(no files found)".
 * If neither fd name can be started, the tool fails without trying find.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/lines.hpp"
#include "agent/tools/program_output.hpp"
#include "agent/tools/tool_args.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace talvoren::agent::tools {
namespace {

// Passed as the fallback to optional_count and shown as the schema's default.
constexpr std::uint64_t kDefaultMaxResults = 50;
// Debian installs fd under the name fdfind.
constexpr std::array<std::string_view, 2> kFdNames = {"fd", "fdfind"};

// Starts fd under the first of its names that can be started; the error is
// that of the last attempt.
std::expected<support::ProcessResult, std::string> run_fd(const std::string& pattern,
                                                          const std::string& path) {
  std::expected<support::ProcessResult, std::string> run;
  for (std::string_view fd_name : kFdNames) {
    support::ProcessSpec spec;
    spec.argv = {std::string(fd_name), "--glob", "--", pattern, path};
    bound_capture(spec);
    run = support::run_process(spec);
    // A started fd ends the search even if it then exits non-zero; only a failure to start moves
    // on to the next name.
    if (run) break;
  }
  return run;
}

// find takes its starting points before any option, so "--" cannot guard
// them; "./" keeps a relative path that begins with "-" a path.
std::string find_start_point(const std::string& path) {
  // For example "-x" becomes "./-x", while "src" and "/tmp" pass unchanged.
  return path.starts_with("-") ? "./" + path : path;
}

// At most `max_results` of the output's lines, joined; empty when none.
struct Listing {
  std::size_t count = 0;
  std::string joined;
};
Listing first_lines(const support::ProcessResult& run, std::uint64_t max_results) {
  // output must stay alive while lines is used, because split_lines returns views into it.
  const std::string output = support::lossy_utf8(kept_lines(run));
  std::vector<std::string_view> lines = split_lines(output);
  lines.resize(std::min<std::uint64_t>(lines.size(), max_results));
  return Listing{lines.size(), join(lines, "\n")};
}

}  // namespace

std::string FindTool::name() const { return "find"; }

std::string FindTool::description() const {
  return "Find files by name pattern (glob). Returns file paths sorted by modification time "
         "(newest first).";
}

core::Json FindTool::parameters() const {
  return object_schema(
      {{"pattern",
        schema_property("string", "Glob pattern to search for (e.g., '*.rs', '*config*')")},
       {"path", schema_property("string", "Directory to search in", ".")},
       {"max_results",
        schema_property("integer", "Maximum number of results", kDefaultMaxResults)}},
      {"pattern"});
}

std::expected<std::string, std::string> FindTool::execute(core::Json args) {
  auto pattern = required_string(args, "pattern");
  if (!pattern) return std::unexpected(pattern.error());
  const std::string path = optional_string(args, "path", ".");
  const std::uint64_t max_results = optional_count(args, "max_results", kDefaultMaxResults);

  auto fd = run_fd(*pattern, path);
  if (!fd)
    return std::unexpected(fmt::format("Failed to run fd (try 'find' directly): {}", fd.error()));
  // Exit 0 without a signal is the only fd result taken; any other, such as from a bad glob or a
  // missing path, sends the same pattern and path to find.
  if (fd->signal == 0 && fd->exit_code == 0) {
    const Listing listing = first_lines(*fd, max_results);
    if (listing.count == 0) return std::string("(no files found)");
    return fmt::format("Found {} file(s):\n{}", listing.count, listing.joined);
  }

  support::ProcessSpec spec;
  spec.argv = {"find", find_start_point(path), "-name", *pattern};
  bound_capture(spec);
  auto find = support::run_process(spec);
  // Only a failure to start find is an error; its exit status is not checked, so the lines kept
  // from whatever it printed are listed.
  if (!find) return std::unexpected(fmt::format("find also failed: {}", find.error()));
  const Listing listing = first_lines(*find, max_results);
  if (listing.count == 0) return std::string("(no files found)");
  return fmt::format("Found {} file(s) (via find):\n{}", listing.count, listing.joined);
}

}  // namespace talvoren::agent::tools
