/*
 * Bounds what a run program's streams may capture and turns the kept standard output into tool
 * text. kept_lines trims an over-long capture back to its last newline, and kept_output decodes it
 * and notes how much was shown.
 */
#include "agent/tools/program_output.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace talvoren::agent::tools {

void bound_capture(support::ProcessSpec& spec) {
  spec.stdout_spec.cap = kMaxProgramOutput;
  spec.stderr_spec.cap = kMaxProgramErrors;
}

std::string_view kept_lines(const support::ProcessResult& run) {
  const std::string_view kept = run.stdout_bytes;
  if (run.stdout_total <= kept.size()) return kept;
  const auto last_break = kept.rfind('\n');
  // With no newline in the kept bytes, nothing is kept rather than part of a line.
  return last_break == std::string_view::npos ? std::string_view() : kept.substr(0, last_break + 1);
}

std::string kept_output(const support::ProcessResult& run) {
  const std::string_view lines = kept_lines(run);
  std::string text = support::lossy_utf8(lines);
  if (run.stdout_total > run.stdout_bytes.size())
    text +=
        fmt::format("\n--- Output cut: {} of {} bytes shown ---", lines.size(), run.stdout_total);
  return text;
}

}  // namespace talvoren::agent::tools
