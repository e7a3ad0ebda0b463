#include "platform/message_parts.hpp"

#include <utility>

namespace talvoren::platform {
namespace {

// How many bytes the UTF-8 sequence at `text[index]` takes, and how many
// UTF-16 units its character needs. A stray byte counts as one of each.
std::pair<std::size_t, std::size_t> char_at(std::string_view text, std::size_t index) {
  const auto lead = static_cast<unsigned char>(text[index]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (index + length > text.size()) length = 1;
  for (std::size_t next = 1; next < length; ++next)
    if ((static_cast<unsigned char>(text[index + next]) & 0xC0) != 0x80) length = 1;
  return {length, length == 4 ? 2u : 1u};
}

}  // namespace

std::vector<std::string_view> split_utf16_parts(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t units = 0;
  for (std::size_t index = 0; index < text.size();) {
    const auto [bytes, width] = char_at(text, index);
    if (units + width > limit) {
      parts.push_back(text.substr(start, index - start));
      start = index;
      units = 0;
    }
    units += width;
    index += bytes;
  }
  parts.push_back(text.substr(start));
  return parts;
}

}  // namespace talvoren::platform
