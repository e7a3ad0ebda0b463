/*
 * Splits text into lines, numbers them and joins parts with a separator; the line views point into
 * the caller's text, which must outlive them.
 */
#include "agent/tools/lines.hpp"

#include <fmt/format.h>

namespace talvoren::agent::tools {
namespace {

template <typename Part>
std::string join_parts(std::span<const Part> parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts; no parts give an empty string.
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a "\r" directly before "\n" is dropped, so "a\r\nb\n" gives "a" and "b", with no empty
    // line after the final "\n".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> numbered_lines(std::span<const std::string_view> lines,
                                        std::size_t first_index) {
  std::vector<std::string> numbered;
  numbered.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    numbered.push_back(fmt::format("{:>6}| {}", first_index + i + 1, lines[i]));
  return numbered;
}

std::string join(std::span<const std::string> parts, std::string_view separator) {
  return join_parts(parts, separator);
}

std::string join(std::span<const std::string_view> parts, std::string_view separator) {
  return join_parts(parts, separator);
}

}  // namespace talvoren::agent::tools
