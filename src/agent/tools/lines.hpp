// Splitting tool output and file text into lines, and the numbered-line form
// the read tool shows. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::agent::tools {

// Lines end at "\n"; a "\r" just before it is dropped, and a final "\n" does
// not start another line. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// Each line as its 1-based number in the file (`first_index` is the 0-based
// position of the first line given) right-aligned in six columns, "| ", then
// the line. Numbers wider than six columns are written whole.
std::vector<std::string> numbered_lines(std::span<const std::string_view> lines,
                                        std::size_t first_index);

// The texts joined with `separator` between them.
std::string join(std::span<const std::string> parts, std::string_view separator);
std::string join(std::span<const std::string_view> parts, std::string_view separator);

}  // namespace talvoren::agent::tools
