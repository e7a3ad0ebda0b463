// A reply line cut into chunks as `UnixStream::read_line_chunks` cuts it:
// each of at most `chunk_bytes` bytes, ending on a whole character where the
// bytes allow it. Made before a measurement, so that what is measured is the
// reader alone, letting go of each chunk as it passes it, as the client does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string_view>

#include "support/mapped_text.hpp"
#include "support/text.hpp"

namespace talvoren::testing {

inline std::deque<support::MappedText> line_chunks(std::string_view line,
                                                   std::size_t chunk_bytes = std::size_t{1} << 20) {
  std::deque<support::MappedText> chunks;
  while (!line.empty()) {
    std::size_t take = std::min(chunk_bytes, line.size());
    if (take < line.size())
      take = std::max(support::complete_prefix(line.substr(0, take)), std::size_t{1});
    chunks.emplace_back(line.substr(0, take));
    line.remove_prefix(take);
  }
  return chunks;
}

}  // namespace talvoren::testing
