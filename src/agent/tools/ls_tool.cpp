/*
 * Exposes the system ls program as a tool. execute reads the path and two flags leniently from the
 * JSON arguments, builds an argv, bounds the capture, runs the process and turns the result into
 * text or an error. Only a clean exit with no signal returns the kept standard output. A failure
 * to start, a nonzero exit and a signal each become an error message.
 */
#include <fmt/format.h>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/program_output.hpp"
#include "agent/tools/tool_args.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace talvoren::agent::tools {

std::string LsTool::name() const { return "ls"; }

std::string LsTool::description() const {
  return "List files and directories at a given path with size and modification time.";
}

core::Json LsTool::parameters() const {
  return object_schema(
      {{"path", schema_property("string", "Directory path to list", ".")},
       {"long",
        schema_property("boolean", "Show detailed listing (permissions, size, date)", false)},
       {"all", schema_property("boolean", "Show hidden files", false)}},
      {});
}

std::expected<std::string, std::string> LsTool::execute(core::Json args) {
  const std::string path = optional_string(args, "path", ".");
  const bool long_listing = optional_flag(args, "long", false);
  const bool all = optional_flag(args, "all", false);

  support::ProcessSpec spec;
  spec.argv = {"ls"};
  // -lh gives the long form with human-readable sizes; -A adds hidden entries but leaves out . and
  // ..
  if (long_listing) spec.argv.push_back("-lh");
  if (all) spec.argv.push_back("-A");
  spec.argv.push_back("--");  // a path such as "-R" stays a path
  spec.argv.push_back(path);

  bound_capture(spec);
  auto run = support::run_process(spec);
  if (!run) return std::unexpected(fmt::format("Failed to list directory: {}", run.error()));
  if (run->signal == 0 && run->exit_code == 0) return kept_output(*run);
  return std::unexpected(fmt::format("ls failed: {}", support::lossy_utf8(run->stderr_bytes)));
}

}  // namespace talvoren::agent::tools
