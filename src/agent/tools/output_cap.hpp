// Cutting a tool's output to a cap, as every tool whose output may be large
// does: no model context holds more, and the history keeps only the cut text.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace talvoren::agent::tools {

// Past the cap, the bytes that finish a character the cap splits: enough of
// the output to cut it on a character boundary.
inline constexpr std::size_t kCapSlack = 4;

// The line that follows a cut output: its whole length and the cap.
std::string truncation_note(std::uint64_t whole_length, std::size_t cap);

// `text` when `whole_length`, the length of the whole output, is within
// `cap`; else the start of `text` cut back to a character boundary at most
// `cap` bytes long, and the truncation note. `text` may hold only the start
// of the output, when it holds its first `cap` + `kCapSlack` bytes.
std::string capped_output(std::string text, std::uint64_t whole_length, std::size_t cap);

// The output made of `pieces` in order, as `capped_output` cuts it; no more
// of the pieces is copied than the cut keeps.
std::string capped_output(std::span<const std::string_view> pieces, std::size_t cap);

}  // namespace talvoren::agent::tools
