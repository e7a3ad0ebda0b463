#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string_view>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/output_cap.hpp"
#include "agent/tools/tool_args.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace talvoren::agent::tools {
namespace {

constexpr std::string_view kTarget = "talvoren_agent::tools";
constexpr std::array<std::string_view, 4> kRefused = {"rm -rf /", "rm -rf /*", "mkfs", "dd if="};
// Far beyond any real time limit, and small enough to count in milliseconds.
constexpr std::uint64_t kLongestTimeoutSecs = 1'000'000'000;

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max()
                                                         : a + b;
}

// The text up to its first white space (Unicode White_Space). `text` is trimmed.
std::string_view first_word(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); i = support::ceil_boundary(text, i + 1)) {
    if (support::trim_start(text.substr(i)).size() != text.size() - i) return text.substr(0, i);
  }
  return text;
}

// Bytes of an output stream that may have been capped, decoded, with the
// length the whole stream has once decoded.
struct DecodedStream {
  std::string text;
  std::uint64_t whole_length = 0;
};

// Bytes past the cap are counted, not seen; they count as the valid UTF-8 that
// command output nearly always is.
DecodedStream decode_stream(std::string_view kept, std::uint64_t total) {
  if (total > kept.size()) kept = kept.substr(0, support::complete_prefix(kept));
  DecodedStream stream{support::lossy_utf8(kept), 0};
  stream.whole_length = stream.text.size() + (total - kept.size());
  return stream;
}

}  // namespace

std::string BashTool::name() const { return "bash"; }

std::string BashTool::description() const {
  return "Execute a shell command. Supports pipes, redirects, and any POSIX command. Timeout and "
         "output are capped for safety.";
}

core::Json BashTool::parameters() const {
  return object_schema(
      {{"command", schema_property("string", "The shell command to execute")},
       {"workdir", schema_property("string", "Working directory (default: current dir)", ".")},
       {"description", schema_property("string",
                                       "Brief description of what this command "
                                       "does (for audit log)")}},
      {"command"});
}

std::expected<std::string, std::string> BashTool::execute(core::Json args) {
  auto command = required_string(args, "command");
  if (!command) return std::unexpected(command.error());
  const std::string workdir = optional_string(args, "workdir", ".");

  const std::string_view trimmed = support::trim(*command);
  for (std::string_view refused : kRefused) {
    if (trimmed.starts_with(refused))
      return std::unexpected(fmt::format("Security: destructive command '{}' is blocked by default",
                                         first_word(trimmed)));
  }

  support::log::debug(kTarget, "Bash tool: running '{}' in '{}' (timeout={}s)", *command, workdir,
                      timeout_secs_);

  // The cap applies to the text built from both streams, so neither stream
  // needs more than the cap and the slack that finishes a character across it.
  const std::size_t stream_cap = saturating_add(max_output_, kCapSlack);
  support::ProcessSpec spec;
  spec.argv = {"sh", "-c", *command};
  spec.cwd = workdir;
  spec.stdin_mode = support::StdinMode::Null;
  spec.stdout_spec.cap = stream_cap;
  spec.stderr_spec.cap = stream_cap;
  spec.timeout =
      std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_secs_, kLongestTimeoutSecs)));

  auto run = support::run_process(spec);
  if (!run) return std::unexpected(fmt::format("Failed to execute command: {}", run.error()));
  if (run->timed_out)
    return std::unexpected(fmt::format("Command timed out after {}s", timeout_secs_));

  const DecodedStream out = decode_stream(run->stdout_bytes, run->stdout_total);
  const DecodedStream err = decode_stream(run->stderr_bytes, run->stderr_total);
  std::string text = out.text;
  std::uint64_t whole_length = out.whole_length;
  if (run->stderr_total > 0) {
    const std::string_view separator = run->stdout_total > 0 ? "\nSTDERR:\n" : "STDERR:\n";
    text += separator;
    text += err.text;
    whole_length += separator.size() + err.whole_length;
  }
  const int exit_code = run->signal != 0 ? -1 : run->exit_code;
  if (exit_code != 0) {
    const std::string suffix = fmt::format("\n(exit code: {})", exit_code);
    text += suffix;
    whole_length += suffix.size();
  }

  return capped_output(std::move(text), whole_length, max_output_);
}

}  // namespace talvoren::agent::tools
