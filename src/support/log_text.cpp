#include "support/log_text.hpp"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "support/text.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace talvoren::support::log {
namespace {

constexpr std::string_view kContinuationIndent = "    ";

void append_code_escape(std::string& out, unsigned code) {
  constexpr std::string_view kHex = "0123456789abcdef";
  const char escaped[] = {'\\', 'u', '0', '0', kHex[(code >> 4) & 0xF], kHex[code & 0xF]};
  out.append(escaped, sizeof escaped);
}

// Where the run of printable ASCII from `at` on ends, looked at eight bytes
// at a time; the caller reads what comes after it a character at a time.
// For processors without the vector readers below.
std::size_t ascii_end(std::string_view text, std::size_t at) {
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

#if defined(__x86_64__) && defined(__GNUC__)
// The vector readers tell UTF-8 by pairs of bytes: each way UTF-8 can go
// wrong shows in some byte together with the byte before it. Three tables,
// looked up by the high half of the byte before, its low half and the high
// half of the byte, give the kinds of fault the pair may have; a pair has a
// fault when all three give one. A C1 control, written in UTF-8 as a pair,
// is one more kind.
enum PairFault : std::uint8_t {
  kLeadNotContinued = 0x01,      // C0..FF, then 00..7F or C0..FF
  kC1Control = 0x02,             // C2, then 80..9F
  kOverlongOfThree = 0x04,       // E0, then 80..9F
  kPastMaximum = 0x08,           // F4..FF, then 90..BF
  kSurrogate = 0x10,             // ED, then A0..BF
  kOverlongOfTwo = 0x20,         // C0 or C1, then 80..BF
  kOverlongOfFourOrPast = 0x40,  // F0 (overlong) or F5..FF, then 80..8F
  // 00..BF, then 80..BF: right only as the third or fourth byte of a
  // character, which the byte two or three before tells.
  kContinuationNotAfterLead = 0x80,
};

// The kinds that the low half of the byte before plays no part in.
constexpr std::uint8_t kAnyLowHalf = kLeadNotContinued | kContinuationNotAfterLead;
// F5..FF as a lead.
constexpr std::uint8_t kPastF4 = kPastMaximum | kOverlongOfFourOrPast;
// The kinds every continuation byte can take part in.
constexpr std::uint8_t kContinuation = kContinuationNotAfterLead | kOverlongOfTwo;

alignas(16) constexpr std::uint8_t kByHighHalfOfBefore[16] = {
    // 00..BF
    kContinuationNotAfterLead, kContinuationNotAfterLead, kContinuationNotAfterLead,
    kContinuationNotAfterLead, kContinuationNotAfterLead, kContinuationNotAfterLead,
    kContinuationNotAfterLead, kContinuationNotAfterLead, kContinuationNotAfterLead,
    kContinuationNotAfterLead, kContinuationNotAfterLead, kContinuationNotAfterLead,
    // C0..CF, D0..DF, E0..EF, F0..FF
    kLeadNotContinued | kOverlongOfTwo | kC1Control, kLeadNotContinued,
    kLeadNotContinued | kOverlongOfThree | kSurrogate,
    kLeadNotContinued | kPastMaximum | kOverlongOfFourOrPast};

alignas(16) constexpr std::uint8_t kByLowHalfOfBefore[16] = {
    kAnyLowHalf | kOverlongOfTwo | kOverlongOfThree | kOverlongOfFourOrPast,  // C0 E0 F0
    kAnyLowHalf | kOverlongOfTwo,                                             // C1
    kAnyLowHalf | kC1Control,                                                 // C2
    kAnyLowHalf,
    kAnyLowHalf | kPastMaximum,  // F4
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4 | kSurrogate,  // ED
    kAnyLowHalf | kPastF4,
    kAnyLowHalf | kPastF4};

alignas(16) constexpr std::uint8_t kByHighHalfOfByte[16] = {
    // 00..7F
    kLeadNotContinued, kLeadNotContinued, kLeadNotContinued, kLeadNotContinued, kLeadNotContinued,
    kLeadNotContinued, kLeadNotContinued, kLeadNotContinued,
    // 80..8F, 90..9F, A0..AF, B0..BF
    kContinuation | kC1Control | kOverlongOfThree | kOverlongOfFourOrPast,
    kContinuation | kC1Control | kOverlongOfThree | kPastMaximum,
    kContinuation | kSurrogate | kPastMaximum, kContinuation | kSurrogate | kPastMaximum,
    // C0..FF
    kLeadNotContinued, kLeadNotContinued, kLeadNotContinued, kLeadNotContinued};

// Taken from the byte two before, or three before, these leave 80 or more
// where that byte leads a character of three or four bytes, or of four.
constexpr char kBelowLeadOfThree = 0xE0 - 0x80;
constexpr char kBelowLeadOfFour = 0xF0 - 0x80;

// Where the ordinary text the blocks passed from `from` up to `at` ends: at
// `at`, or at the lead of a character that `at` cuts, which the blocks have
// not seen whole.
std::size_t before_cut_character(std::string_view text, std::size_t from, std::size_t at) {
  return from + complete_prefix(text.substr(from, at - from));
}

// The bytes `kBack` before those of the block `v` at `at`. A run starts at
// a character boundary, and what stands before a boundary does not change
// how the bytes after it read: where the text has fewer bytes before `at`,
// zeros do as well.
template <int kBack>
__attribute__((target("ssse3"))) inline __m128i bytes_before(std::string_view text, std::size_t at,
                                                             __m128i v) {
  if (at < kBack) return _mm_alignr_epi8(v, _mm_setzero_si128(), 16 - kBack);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at - kBack));
}

template <int kBack>
__attribute__((target("avx2"))) inline __m256i bytes_before(std::string_view text, std::size_t at,
                                                            __m256i v) {
  if (at < kBack) return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 16 - kBack);
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at - kBack));
}

// Where the ordinary text from the character boundary `at` on ends, looked
// at sixteen bytes at a time: printable ASCII and whole valid UTF-8
// characters beyond U+009F. The end is a character boundary; the caller
// reads what comes after it a character at a time.
__attribute__((target("ssse3"))) std::size_t ordinary_end_16(std::string_view text,
                                                             std::size_t at) {
  constexpr std::size_t kBlock = 16;
  const auto splat = [](int byte) { return _mm_set1_epi8(static_cast<char>(byte)); };
  const auto table = [](const std::uint8_t(&bytes)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i low_half = splat(0x0F);
  // Taken from a block, these leave 80 or more where a character runs on
  // past it: a lead in the last byte, one of three or four bytes in the one
  // before, one of four in the one before that.
  const __m128i below_run_on_leads = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                   -1, 0xF0 - 0x80, 0xE0 - 0x80, 0xC0 - 0x80);
  const std::size_t from = at;
  // Where no character of the last block runs on into this one, a block of
  // printable ASCII is passed at one look.
  __m128i runs_on = zero;
  const auto load = [&](std::size_t from_at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from_at));
  };
  // Signed compares: bytes from 0x80 on are the negative ones. Adding 1
  // sends DEL and every byte from 0x80 on below 0x21, with the C0 controls.
  const auto not_printable_in = [&](__m128i v) {
    return _mm_cmplt_epi8(_mm_add_epi8(v, splat(1)), splat(0x21));
  };
  const auto four_printable_at = [&](std::size_t from_at) {
    const __m128i any = _mm_or_si128(
        _mm_or_si128(not_printable_in(load(from_at)), not_printable_in(load(from_at + kBlock))),
        _mm_or_si128(not_printable_in(load(from_at + 2 * kBlock)),
                     not_printable_in(load(from_at + 3 * kBlock))));
    return _mm_movemask_epi8(any) == 0;
  };
  while (text.size() - at >= kBlock) {
    const __m128i v = load(at);
    const __m128i not_printable = not_printable_in(v);
    const auto stop_bits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(not_printable, runs_on)));
    if (stop_bits == 0) {
      at += kBlock;
      // Most log text is ASCII: after a block of it, four more are passed
      // at one look.
      while (text.size() - at >= 4 * kBlock && four_printable_at(at)) at += 4 * kBlock;
      continue;
    }
    // ASCII with a control: the run ends right there.
    if (_mm_movemask_epi8(_mm_or_si128(v, runs_on)) == 0) return at + std::countr_zero(stop_bits);
    const __m128i before = bytes_before<1>(text, at, v);
    const __m128i faults = _mm_and_si128(
        _mm_and_si128(_mm_shuffle_epi8(table(kByHighHalfOfBefore),
                                       _mm_and_si128(_mm_srli_epi16(before, 4), low_half)),
                      _mm_shuffle_epi8(table(kByLowHalfOfBefore), _mm_and_si128(before, low_half))),
        _mm_shuffle_epi8(table(kByHighHalfOfByte), _mm_and_si128(_mm_srli_epi16(v, 4), low_half)));
    // A third or fourth byte of a character must be a continuation, and a
    // continuation after a byte that is no lead must be a third or fourth
    // byte: where the two disagree, the top bit of `not_utf8` is set.
    const __m128i third_or_fourth =
        _mm_or_si128(_mm_subs_epu8(bytes_before<2>(text, at, v), splat(kBelowLeadOfThree)),
                     _mm_subs_epu8(bytes_before<3>(text, at, v), splat(kBelowLeadOfFour)));
    const __m128i not_utf8 = _mm_xor_si128(faults, _mm_and_si128(third_or_fourth, splat(0x80)));
    // The C0 controls and DEL: not printable, and below 0x80.
    const __m128i control = _mm_andnot_si128(v, not_printable);
    const unsigned bad_bits =
        (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(not_utf8, zero))) ^ 0xFFFFu) |
        static_cast<unsigned>(_mm_movemask_epi8(control));
    if (bad_bits != 0) {
      // The bytes before the first bad one are good, but for a character
      // it cuts.
      at += std::countr_zero(bad_bits);
      break;
    }
    runs_on = _mm_subs_epu8(v, below_run_on_leads);
    at += kBlock;
  }
  return before_cut_character(text, from, at);
}

// A constant of the loop in `ordinary_end_32` (lambdas do not take the
// target of the function they are in). GCC would build each one anew in
// every round of the loop, from a general register, at a fifth of the
// loop's speed; the empty asm hides what it holds, so it stays built.
__attribute__((target("avx2"))) inline __m256i splat_32(int byte) {
  __m256i v = _mm256_set1_epi8(static_cast<char>(byte));
  asm("" : "+x"(v));
  return v;
}

__attribute__((target("avx2"))) inline __m256i table_in_both_halves(
    const std::uint8_t (&bytes)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// `ordinary_end_16` thirty-two bytes at a time, where the processor can.
__attribute__((target("avx2"))) std::size_t ordinary_end_32(std::string_view text, std::size_t at) {
  constexpr std::size_t kWide = 32;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low_half = splat_32(0x0F);
  const __m256i one = splat_32(1);
  const __m256i x21 = splat_32(0x21);
  const __m256i x80 = splat_32(0x80);
  const __m256i below_lead_of_three = splat_32(kBelowLeadOfThree);
  const __m256i below_lead_of_four = splat_32(kBelowLeadOfFour);
  const __m256i below_run_on_leads = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, 0xF0 - 0x80, 0xE0 - 0x80, 0xC0 - 0x80);
  const std::size_t from = at;
  __m256i runs_on = zero;
  while (text.size() - at >= kWide) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
    const __m256i not_printable = _mm256_cmpgt_epi8(x21, _mm256_add_epi8(v, one));
    const auto stop_bits =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(not_printable, runs_on)));
    if (stop_bits == 0) {
      at += kWide;
      continue;
    }
    if (_mm256_movemask_epi8(_mm256_or_si256(v, runs_on)) == 0)
      return at + std::countr_zero(stop_bits);
    // As in `ordinary_end_16`.
    const __m256i before = bytes_before<1>(text, at, v);
    const __m256i faults = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(table_in_both_halves(kByHighHalfOfBefore),
                                _mm256_and_si256(_mm256_srli_epi16(before, 4), low_half)),
            _mm256_shuffle_epi8(table_in_both_halves(kByLowHalfOfBefore),
                                _mm256_and_si256(before, low_half))),
        _mm256_shuffle_epi8(table_in_both_halves(kByHighHalfOfByte),
                            _mm256_and_si256(_mm256_srli_epi16(v, 4), low_half)));
    const __m256i third_or_fourth =
        _mm256_or_si256(_mm256_subs_epu8(bytes_before<2>(text, at, v), below_lead_of_three),
                        _mm256_subs_epu8(bytes_before<3>(text, at, v), below_lead_of_four));
    const __m256i not_utf8 = _mm256_xor_si256(faults, _mm256_and_si256(third_or_fourth, x80));
    const __m256i control = _mm256_andnot_si256(v, not_printable);
    const unsigned bad_bits =
        ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(not_utf8, zero))) |
        static_cast<unsigned>(_mm256_movemask_epi8(control));
    if (bad_bits != 0) {
      at += std::countr_zero(bad_bits);
      break;
    }
    runs_on = _mm256_subs_epu8(v, below_run_on_leads);
    at += kWide;
  }
  return before_cut_character(text, from, at);
}
#endif

std::atomic<bool> g_wide_blocks{true};

std::size_t ordinary_end(std::string_view text, std::size_t at) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (avx2 && g_wide_blocks.load(std::memory_order_relaxed)) return ordinary_end_32(text, at);
  if (ssse3) return ordinary_end_16(text, at);
#endif
  return ascii_end(text, at);
}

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
        const std::size_t length = utf8_sequence_length(text, at);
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

void use_wide_blocks(bool wide) { g_wide_blocks.store(wide, std::memory_order_relaxed); }

bool is_valid_record_text(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    at = ordinary_end(text, at);
    if (at == text.size()) break;
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace talvoren::support::log
