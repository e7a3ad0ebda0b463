/*
 * Cuts tool output to a byte cap on a character boundary and appends a note giving the whole
 * length and the cap. The span form first gathers only as many bytes of the pieces as the cut can
 * use.
 */
#include "agent/tools/output_cap.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "support/text.hpp"

namespace talvoren::agent::tools {

std::string truncation_note(std::uint64_t whole_length, std::size_t cap) {
  return fmt::format("\n\n--- Output truncated ({} chars, cap {}) ---", whole_length, cap);
}

std::string capped_output(std::string text, std::uint64_t whole_length, std::size_t cap) {
  if (whole_length <= cap) return text;
  text.resize(support::cut_at_boundary(text, cap).size());
  text += truncation_note(whole_length, cap);
  return text;
}

std::string capped_output(std::span<const std::string_view> pieces, std::size_t cap) {
  std::uint64_t whole_length = 0;
  for (std::string_view piece : pieces) whole_length += piece.size();
  // With cap 6 and 20 bytes in all, keep is 10 bytes: the cap plus the slack, enough to finish a
  // character that the cap splits.
  const std::size_t keep =
      whole_length <= cap ? whole_length : std::min<std::uint64_t>(whole_length, cap + kCapSlack);
  std::string text;
  text.reserve(keep);
  for (std::string_view piece : pieces) {
    if (text.size() >= keep) break;
    text.append(piece.substr(0, keep - text.size()));
  }
  return capped_output(std::move(text), whole_length, cap);
}

}  // namespace talvoren::agent::tools
