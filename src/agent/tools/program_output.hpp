// What the search and listing tools keep of the programs they run. A search
// of "/" or a match inside a multi-gigabyte one-line file would otherwise be
// held whole and sent on to the model; past the bound the output is cut back
// to its last whole line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/process.hpp"

namespace talvoren::agent::tools {

inline constexpr std::size_t kMaxProgramOutput = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxProgramErrors = 64 * 1024;

// Sets the capture bounds above on both of `spec`'s streams.
void bound_capture(support::ProcessSpec& spec);

// The kept standard output; when the program wrote more than was kept, only
// its whole lines.
std::string_view kept_lines(const support::ProcessResult& run);

// `kept_lines` as text, followed by a note when anything was left out.
std::string kept_output(const support::ProcessResult& run);

}  // namespace talvoren::agent::tools
