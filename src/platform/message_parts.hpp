// Cutting a long reply into the parts a chat API accepts: both APIs count a
// message's length in UTF-16 code units.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace talvoren::platform {

// Cuts `text` at character boundaries into parts of at most `limit` UTF-16
// code units each; a text within the limit is one part.
std::vector<std::string_view> split_utf16_parts(std::string_view text, std::size_t limit);

}  // namespace talvoren::platform
