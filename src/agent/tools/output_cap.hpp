// Cutting a tool's output to a cap, as every tool whose output may be large
// does: no model context holds more, and the history keeps only the cut text.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace talvoren::agent::tools {

// The most a browser tool hands back, in bytes.
inline constexpr std::size_t kMaxBrowserResultBytes = std::size_t{1} << 20;

// Past the cap, the bytes that finish a character the cap splits: enough of
// the output to cut it on a character boundary.
inline constexpr std::size_t kCapSlack = 4;

// `text` when `whole_length`, the length of the whole output, is within
// `cap`; else the start of `text` cut back to a character boundary at most
// `cap` bytes long, and a line with the whole length and the cap. `text`
// may hold only the start of the output, when it holds its first `cap` +
// `kCapSlack` bytes.
std::string capped_output(std::string text, std::uint64_t whole_length, std::size_t cap);

// The output made of `pieces` in order, as `capped_output` cuts it; no more
// of the pieces is copied than the cut keeps.
std::string capped_output(std::initializer_list<std::string_view> pieces, std::size_t cap);

}  // namespace talvoren::agent::tools
