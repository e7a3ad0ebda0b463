// UTF-8 text helpers: cutting at character boundaries, lossy decoding,
// Unicode-aware trimming and full lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talvoren::support {

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary. `text` must be valid UTF-8.
std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes);
// The largest index <= `index` that is a character boundary of valid UTF-8 `text`.
std::size_t floor_boundary(std::string_view text, std::size_t index);
// The smallest index >= `index` that is a character boundary (or text.size()).
std::size_t ceil_boundary(std::string_view text, std::size_t index);
// Where the last complete character of `bytes` ends: bytes.size(), or the
// start of a character cut short at the end (at most three bytes back) that
// more bytes may still complete. For reading text in chunks.
std::size_t complete_prefix(std::string_view bytes);

// The length of the well-formed UTF-8 character at `pos` (1 for ASCII); 0
// when the bytes there are none, or one cut short by the end of `bytes`.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// Decodes bytes as UTF-8, replacing every invalid sequence with U+FFFD the way
// a maximal-subpart decoder does.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Trims Unicode White_Space from both ends (or one end).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Full Unicode lower-casing (U+0130 becomes "i̇", and so on).
std::string to_lower(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 `text`.
std::size_t char_count(std::string_view text);

}  // namespace talvoren::support
