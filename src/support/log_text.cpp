#include "support/log_text.hpp"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "support/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace talvoren::support::log {
namespace {

constexpr std::string_view kContinuationIndent = "    ";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 character of two bytes or more that starts
// at `at`; 0 when the bytes there are no such character.
std::size_t multibyte_length(std::string_view text, std::size_t at) {
  const auto byte_at = [&](std::size_t k) {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
  };
  const unsigned lead = byte_at(0);
  const unsigned second = byte_at(1);
  // The second byte's range depends on the lead: it rules out overlong
  // forms, surrogates and code points past U+10FFFF.
  unsigned low = 0x80;
  unsigned high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (!is_continuation(static_cast<unsigned char>(byte_at(k)))) return 0;
  return length;
}

void append_code_escape(std::string& out, unsigned code) {
  constexpr std::string_view kHex = "0123456789abcdef";
  const char escaped[] = {'\\', 'u', '0', '0', kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(escaped, sizeof escaped);
}

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

// Where the character that runs over the block boundary `at` starts: the
// last good block cut it, so it is not known whole yet, and the ordinary
// text ends at its lead.
std::size_t lead_before(std::string_view text, std::size_t at) {
  do --at;
  while (is_continuation(static_cast<unsigned char>(text[at])));
  return at;
}

// Where the ordinary text from the character boundary `at` on ends, looked
// at sixteen bytes at a time: printable ASCII and whole valid UTF-8
// characters beyond U+009F. The end is a character boundary; the caller
// reads what comes after it a character at a time. The blocks are taken at
// a fixed stride, with what a character cut by a block's end still owes
// carried into the next, so that one block's check need not wait for the
// one before.
std::size_t ordinary_end_16(std::string_view text, std::size_t at) {
  const auto splat = [](unsigned byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
  const __m128i zero = _mm_setzero_si128();
  __m128i owed = zero;  // continuation bytes the last block's characters still need
  __m128i previous = zero;
  const auto load = [&](std::size_t from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
  };
  const auto not_printable_in = [&](__m128i v) {
    // Signed compares: bytes from 0x80 on are the negative ones. Adding 1
    // sends DEL and every byte from 0x80 on below 0x21, with the C0 controls.
    return _mm_cmplt_epi8(_mm_add_epi8(v, splat(1)), splat(0x21));
  };
  bool owes = false;
  unsigned lead3_at_end = 0;  // as in `ordinary_end_32`
  while (text.size() - at >= kBlock) {
    // Most log text is ASCII: four blocks of it are passed at one look.
    if (!owes && text.size() - at >= 4 * kBlock) {
      const __m128i last = load(at + 3 * kBlock);
      const __m128i any = _mm_or_si128(
          _mm_or_si128(not_printable_in(load(at)), not_printable_in(load(at + kBlock))),
          _mm_or_si128(not_printable_in(load(at + 2 * kBlock)), not_printable_in(last)));
      if (_mm_movemask_epi8(any) == 0) {
        previous = last;
        at += 4 * kBlock;
        continue;
      }
    }
    const __m128i v = load(at);
    const __m128i not_printable = not_printable_in(v);
    const int not_printable_bits = _mm_movemask_epi8(_mm_or_si128(not_printable, owed));
    if (not_printable_bits == 0) {
      previous = v;
      at += kBlock;
      continue;
    }
    // ASCII with a control: the run ends right there.
    if (!owes && _mm_movemask_epi8(v) == 0)
      return at + std::countr_zero(unsigned(not_printable_bits));
    const __m128i high = _mm_cmplt_epi8(v, zero);
    const __m128i continuation = _mm_cmplt_epi8(v, splat(0xC0));
    const __m128i lead = _mm_andnot_si128(continuation, high);
    const __m128i lead3 = _mm_and_si128(_mm_cmpgt_epi8(v, splat(0xDF)), high);
    // Each lead asks for its continuation bytes, and nothing else may be one.
    __m128i wanted = _mm_or_si128(_mm_slli_si128(lead, 1), owed);
    __m128i next_owed = _mm_srli_si128(lead, 15);
    // Controls, and C0 and C1, which start only overlong forms.
    __m128i bad = _mm_or_si128(_mm_andnot_si128(high, not_printable),
                               _mm_and_si128(_mm_cmplt_epi8(v, splat(0xC2)), lead));
    // C2 then 80..9F is a C1 control, which is escaped.
    const __m128i before = _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(previous, 15));
    const __m128i below_a0 = _mm_cmplt_epi8(v, splat(0xA0));
    bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(before, splat(0xC2)), below_a0));
    // A lead of three or four bytes here, or one at the end of the last
    // block whose second byte is here.
    const auto lead3_bits = static_cast<unsigned>(_mm_movemask_epi8(lead3));
    if ((lead3_bits | lead3_at_end) != 0) {
      const __m128i lead4 = _mm_and_si128(_mm_cmpgt_epi8(v, splat(0xEF)), high);
      wanted =
          _mm_or_si128(wanted, _mm_or_si128(_mm_slli_si128(lead3, 2), _mm_slli_si128(lead4, 3)));
      next_owed = _mm_or_si128(next_owed,
                               _mm_or_si128(_mm_srli_si128(lead3, 14), _mm_srli_si128(lead4, 13)));
      // F5 and above start nothing; then overlong forms, surrogates and
      // code points past U+10FFFF, told by the second byte.
      const __m128i below_90 = _mm_cmplt_epi8(v, splat(0x90));
      bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpgt_epi8(v, splat(0xF4)), high));
      bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(before, splat(0xE0)), below_a0));
      bad = _mm_or_si128(bad, _mm_andnot_si128(below_a0, _mm_cmpeq_epi8(before, splat(0xED))));
      bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(before, splat(0xF0)), below_90));
      bad = _mm_or_si128(bad, _mm_andnot_si128(below_90, _mm_cmpeq_epi8(before, splat(0xF4))));
    }
    bad = _mm_or_si128(bad, _mm_xor_si128(wanted, continuation));
    if (_mm_movemask_epi8(bad) != 0) break;
    owed = next_owed;
    owes = _mm_movemask_epi8(owed) != 0;
    lead3_at_end = lead3_bits >> 15;
    previous = v;
    at += kBlock;
  }
  return owes ? lead_before(text, at) : at;
}

#if defined(__x86_64__) && defined(__GNUC__)
// `current` moved up by `kBytes` bytes, the last `kBytes` of `before` coming
// in at its start.
template <int kBytes>
__attribute__((target("avx2"))) inline __m256i shifted_in(__m256i current, __m256i before) {
  return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(before, current, 0x21), 16 - kBytes);
}

// `ordinary_end_16` thirty-two bytes at a time, where the processor can.
__attribute__((target("avx2"))) std::size_t ordinary_end_32(std::string_view text, std::size_t at) {
  constexpr std::size_t kWide = 32;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i x21 = _mm256_set1_epi8(0x21);
  const __m256i x90 = _mm256_set1_epi8(static_cast<char>(0x90));
  const __m256i xa0 = _mm256_set1_epi8(static_cast<char>(0xA0));
  const __m256i xc0 = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i xc2 = _mm256_set1_epi8(static_cast<char>(0xC2));
  const __m256i xdf = _mm256_set1_epi8(static_cast<char>(0xDF));
  const __m256i xe0 = _mm256_set1_epi8(static_cast<char>(0xE0));
  const __m256i xed = _mm256_set1_epi8(static_cast<char>(0xED));
  const __m256i xef = _mm256_set1_epi8(static_cast<char>(0xEF));
  const __m256i xf0 = _mm256_set1_epi8(static_cast<char>(0xF0));
  const __m256i xf4 = _mm256_set1_epi8(static_cast<char>(0xF4));
  __m256i previous = zero;
  __m256i previous_lead = zero;
  __m256i previous_lead3 = zero;
  __m256i previous_lead4 = zero;
  bool owes = false;
  // Whether a lead of three or four bytes near the end of the last block
  // reaches into this one: only then, or with such a lead here, are the
  // checks that only they need made. Text in most scripts never needs them.
  unsigned long_reaches_in = 0;
  while (text.size() - at >= kWide) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
    // Signed compares, as in `ordinary_end_16`.
    const __m256i not_printable = _mm256_cmpgt_epi8(x21, _mm256_add_epi8(v, one));
    const auto not_printable_bits = static_cast<unsigned>(_mm256_movemask_epi8(not_printable));
    if (!owes && not_printable_bits == 0) {
      previous = v;
      previous_lead = zero;
      at += kWide;
      continue;
    }
    if (!owes && _mm256_movemask_epi8(v) == 0) return at + std::countr_zero(not_printable_bits);
    const __m256i high = _mm256_cmpgt_epi8(zero, v);
    const __m256i continuation = _mm256_cmpgt_epi8(xc0, v);
    const __m256i lead = _mm256_andnot_si256(continuation, high);
    const __m256i lead3 = _mm256_and_si256(_mm256_cmpgt_epi8(v, xdf), high);
    __m256i wanted = shifted_in<1>(lead, previous_lead);
    __m256i bad = _mm256_or_si256(_mm256_andnot_si256(high, not_printable),
                                  _mm256_and_si256(_mm256_cmpgt_epi8(xc2, v), lead));
    const __m256i before = shifted_in<1>(v, previous);
    const __m256i below_a0 = _mm256_cmpgt_epi8(xa0, v);
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_cmpeq_epi8(before, xc2), below_a0));
    const auto lead3_bits = static_cast<unsigned>(_mm256_movemask_epi8(lead3));
    unsigned long_reaches_out = 0;
    if ((lead3_bits | long_reaches_in) != 0) {
      const __m256i lead4 = _mm256_and_si256(_mm256_cmpgt_epi8(v, xef), high);
      wanted = _mm256_or_si256(wanted, _mm256_or_si256(shifted_in<2>(lead3, previous_lead3),
                                                       shifted_in<3>(lead4, previous_lead4)));
      const __m256i below_90 = _mm256_cmpgt_epi8(x90, v);
      bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_cmpgt_epi8(v, xf4), high));
      bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_cmpeq_epi8(before, xe0), below_a0));
      bad = _mm256_or_si256(bad, _mm256_andnot_si256(below_a0, _mm256_cmpeq_epi8(before, xed)));
      bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_cmpeq_epi8(before, xf0), below_90));
      bad = _mm256_or_si256(bad, _mm256_andnot_si256(below_90, _mm256_cmpeq_epi8(before, xf4)));
      long_reaches_out =
          (lead3_bits >> 30) | (static_cast<unsigned>(_mm256_movemask_epi8(lead4)) >> 29);
      previous_lead3 = lead3;
      previous_lead4 = lead4;
    }
    bad = _mm256_or_si256(bad, _mm256_xor_si256(wanted, continuation));
    if (_mm256_movemask_epi8(bad) != 0) break;
    // Whether a character runs into the next block is as good as random:
    // worked out without a branch.
    owes = ((static_cast<unsigned>(_mm256_movemask_epi8(lead)) >> 31) | long_reaches_out) != 0;
    long_reaches_in = long_reaches_out;
    previous = v;
    previous_lead = lead;
    at += kWide;
  }
  return owes ? lead_before(text, at) : at;
}
#endif

std::atomic<bool> g_wide_blocks{true};

std::size_t ordinary_end(std::string_view text, std::size_t at) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && g_wide_blocks.load(std::memory_order_relaxed)) return ordinary_end_32(text, at);
#endif
  return ordinary_end_16(text, at);
}
#else
constexpr std::size_t kBlock = 8;

// Where the run of printable ASCII from `at` on ends, looked at eight bytes
// at a time; the caller reads what comes after it a character at a time.
std::size_t ordinary_end(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  while (text.size() - at >= sizeof(std::uint64_t)) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    const std::uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHigh;
    const std::uint64_t del = word ^ (0x7F * kOnes);
    const std::uint64_t is_del = (del - kOnes) & ~del & kHigh;
    if (((word & kHigh) | below_space | is_del) != 0) break;
    at += sizeof word;
  }
  return at;
}
#endif

// Appends valid or not `text`; false, with `out` partly written, at the
// first byte that is not UTF-8.
bool append_checked(std::string& out, std::string_view text, TextRole role) {
  const std::size_t size = text.size();
  std::size_t plain_from = 0;
  std::size_t at = 0;
  while (at < size) {
    at = ordinary_end(text, at);
    // A character at a time up to the first that is not ordinary, and
    // then back to the blocks.
    while (at < size) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte >= 0x20 && byte < 0x7F) {
        ++at;
        continue;
      }
      if (byte >= 0x80) {
        const std::size_t length = multibyte_length(text, at);
        if (length == 0) return false;
        const auto second = static_cast<unsigned char>(text[at + 1]);
        if (byte != 0xC2 || second >= 0xA0) {
          at += length;
          continue;
        }
      }
      if (byte == '\t' && role == TextRole::Message) {
        ++at;
        continue;
      }
      out.append(text.substr(plain_from, at - plain_from));
      std::size_t next = at + 1;
      switch (byte) {
        case '\n':
          if (role == TextRole::Value) {
            out.append("\\n");
          } else if (next < size) {
            out.push_back('\n');
            if (text[next] != '\n') out.append(kContinuationIndent);
          }
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\r':
          out.append("\\r");
          break;
        case 0xC2:
          append_code_escape(out, static_cast<unsigned char>(text[next]));
          ++next;
          break;
        default:
          append_code_escape(out, byte);
      }
      at = next;
      plain_from = next;
      break;
    }
  }
  out.append(text.substr(plain_from));
  return true;
}

}  // namespace

void append_record_text(std::string& out, std::string_view text, TextRole role) {
  const std::size_t kept = out.size();
  if (append_checked(out, text, role)) return;
  // Rare: bytes that are not UTF-8 are written as U+FFFD, which takes a
  // second pass over a decoded copy.
  out.resize(kept);
  append_checked(out, lossy_utf8(text), role);
}

void use_wide_blocks(bool wide) {
#if defined(__SSE2__)
  g_wide_blocks.store(wide, std::memory_order_relaxed);
#else
  (void)wide;
#endif
}

bool is_valid_record_text(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    at = ordinary_end(text, at);
    if (at == text.size()) break;
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = multibyte_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace talvoren::support::log
