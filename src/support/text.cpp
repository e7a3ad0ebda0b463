/*
 * UTF-8 helpers built around `sequence_length`, the one validator that `lossy_utf8`,
 * `is_valid_utf8`, `utf8_sequence_length` and the white-space trimming all call. Trimming decodes
 * each validated sequence with `decode` and tests the code point, so an invalid byte stops a trim.
 * The boundary helpers and `char_count` only look at continuation bits, so they rely on the text
 * being valid. `to_lower` lower-cases ASCII text directly. Any other text goes through ICU in
 * UTF-16 and falls back to the lossy-decoded, un-lowered text whenever ICU reports a failure.
 */
#include "support/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace talvoren::support {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed sequence at `pos`, or 0 with `subpart` set to the
// length of the maximal subpart (at least 1) that must be replaced.
std::size_t sequence_length(std::string_view bytes, std::size_t pos, std::size_t& subpart) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Only the second byte is held to the lead's narrowed range; every later byte need only be a
  // continuation byte.
  std::size_t i = 1;
  for (; i < need && pos + i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[pos + i]);
    const bool ok = i == 1 ? (b >= low && b <= high) : is_continuation(b);
    if (!ok) break;
  }
  if (i == need) return need;
  // A sequence cut short counts as a maximal subpart, so "E2 82" at the end gives subpart 2 and
  // `lossy_utf8` writes one U+FFFD for both bytes.
  subpart = i;
  return 0;
}

// Decodes the scalar value of the valid sequence at `pos` of length `len`.
char32_t decode(std::string_view text, std::size_t pos, std::size_t len) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (len == 1) return b0;
  // The lead keeps its low 7 - len bits: for "C2 A0", 0x02 shifted by 6 and joined with 0x20 gives
  // U+00A0.
  char32_t cp = b0 & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  return cp;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Covers U+2000 to U+200A, the spaces not listed above.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The white-space character starting at `pos` and ending at `end` (or
// wherever it ends): its length, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos,
                           std::size_t end = std::string_view::npos) {
  std::size_t subpart = 1;
  const std::size_t len = sequence_length(text, pos, subpart);
  // With `end` given, the sequence must end exactly there, so `trim_end` never trims a character
  // that stray bytes after it only appear to end.
  if (len == 0 || (end != std::string_view::npos && pos + len != end)) return 0;
  return is_white_space(decode(text, pos, len)) ? len : 0;
}

}  // namespace

std::size_t floor_boundary(std::string_view text, std::size_t index) {
  if (index >= text.size()) return text.size();
  while (index > 0 && is_continuation(static_cast<unsigned char>(text[index]))) --index;
  return index;
}

std::size_t ceil_boundary(std::string_view text, std::size_t index) {
  while (index < text.size() && is_continuation(static_cast<unsigned char>(text[index]))) ++index;
  return index < text.size() ? index : text.size();
}

std::size_t complete_prefix(std::string_view bytes) {
  for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (is_continuation(byte)) continue;
    // The length comes from the last lead byte's high bits: for a text ending "E2 82", back is 2
    // and the length is 3, so the result is size - 2 and those two bytes wait for more input.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
  std::size_t subpart = 1;
  return sequence_length(bytes, pos, subpart);
}

std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, floor_boundary(text, max_bytes));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t subpart = 1;
    const std::size_t len = sequence_length(bytes, pos, subpart);
    if (len) {
      out.append(bytes.substr(pos, len));
      pos += len;
    } else {
      out.append(kReplacement);
      pos += subpart;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII, most of nearly any text, are checked a word at a time:
    // whole files are checked, and a byte at a time would be the slowest step.
    while (bytes.size() - pos >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      // Any byte with its high bit set leaves the word loop, and that byte and its sequence are
      // then checked one at a time.
      if (word & 0x8080808080808080u) break;
      pos += sizeof word;
    }
    if (pos == bytes.size()) break;
    std::size_t subpart = 1;
    const std::size_t len = sequence_length(bytes, pos, subpart);
    if (!len) return false;
    pos += len;
  }
  return true;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = white_space_at(text, pos);
    if (len == 0) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // `end - 1` may fall inside a multi-byte character, so the search starts at that character's
    // lead byte.
    const std::size_t start = floor_boundary(text, end - 1);
    if (white_space_at(text, start, end) == 0) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
  bool ascii = true;
  // Scans the whole text, because a single non-ASCII byte sends the text down the ICU path.
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }

  // ICU gets only valid input: each invalid sequence has already become U+FFFD.
  const std::string valid = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_len = 0;
  // A first call with no buffer only measures the UTF-16 length; its overflow status is cleared
  // before the real call.
  u_strFromUTF8(nullptr, 0, &utf16_len, valid.data(), static_cast<int32_t>(valid.size()), &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> utf16(static_cast<std::size_t>(utf16_len) + 1);
  u_strFromUTF8(utf16.data(), utf16_len + 1, nullptr, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  if (U_FAILURE(status)) return valid;

  // Full mappings can lengthen the text (U+0130 becomes two code units).
  std::vector<UChar> lower(utf16.size() * 3 + 1);
  status = U_ZERO_ERROR;
  const int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()),
                                         utf16.data(), utf16_len, "", &status);
  if (U_FAILURE(status)) return valid;

  int32_t utf8_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &utf8_len, lower.data(), lower_len, &status);
  // The buffer is sized exactly from the measuring call, with no room for a terminator, so the
  // not-terminated warning is the expected outcome here.
  std::string out(static_cast<std::size_t>(utf8_len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), utf8_len, nullptr, lower.data(), lower_len, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return valid;
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // Each byte that is not a continuation byte starts one character, which on valid text gives one
  // count per scalar value.
  for (char c : text) count += !is_continuation(static_cast<unsigned char>(c));
  return count;
}

}  // namespace talvoren::support
