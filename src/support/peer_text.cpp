#include "support/peer_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "support/secrets.hpp"
#include "support/text.hpp"

namespace talvoren::support {
namespace {

// True when all eight bytes are ASCII and none is a control (below 0x20, or DEL).
bool plain_ascii(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const std::uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHigh;
  const std::uint64_t del = word ^ (0x7F * kOnes);
  const std::uint64_t is_del = (del - kOnes) & ~del & kHigh;
  return ((word & kHigh) | below_space | is_del) == 0;
}

void append_escaped(std::string& out, char32_t code) {
  switch (code) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(code));
  }
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_controls(out, text);
  return out;
}

void append_escaped_controls(std::string& out, std::string_view text) {
  std::size_t plain_from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Log texts are mostly plain ASCII: a word of it without a control is
    // passed over at once.
    if (text.size() - i >= sizeof(std::uint64_t)) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      if (plain_ascii(word)) {
        i += sizeof word;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t code = 0;
    std::size_t length = 1;
    if (byte < 0x20 || byte == 0x7F) {
      code = byte;
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // C1 controls, U+0080 to U+009F, are 0xC2 followed by 0x80 to 0x9F.
      code = static_cast<unsigned char>(text[i + 1]);
      length = 2;
    } else {
      ++i;
      continue;
    }
    out.append(text.substr(plain_from, i - plain_from));
    append_escaped(out, code);
    i += length;
    plain_from = i;
  }
  out.append(text.substr(plain_from));
}

namespace {

// The start of `bytes` that a quote keeps: secrets hidden, bad UTF-8
// replaced, at most `kMaxQuotedBytes` ending on a whole character. `cut`
// tells whether anything of `bytes` was left out.
std::string kept_start(std::string_view bytes, std::span<const std::string_view> secrets,
                       bool& cut) {
  HiddenPrefix hidden =
      hide_secrets_in_prefix(bytes, secrets, kMaxQuotedBytes + 3, kMaxQuotedBytes);
  std::string& kept = hidden.text;
  cut = hidden.consumed < bytes.size();
  // A character that reading stopped in the middle of is not decoded as bad.
  if (cut) kept.resize(complete_prefix(kept));
  std::string text = lossy_utf8(kept);
  if (text.size() > kMaxQuotedBytes) {
    text.resize(cut_at_boundary(text, kMaxQuotedBytes).size());
    cut = true;
  }
  return text;
}

std::string quote_of(std::string_view words, bool cut, std::size_t size) {
  std::string out = escape_controls(words);
  if (cut) out += fmt::format("… ({} bytes)", size);
  return out;
}

}  // namespace

std::string quote_peer_text(std::string_view bytes, std::span<const std::string_view> secrets) {
  bool cut = false;
  const std::string words = kept_start(bytes, secrets, cut);
  return quote_of(words, cut, bytes.size());
}

std::string quote_peer_text(std::string_view bytes,
                            std::initializer_list<std::string_view> secrets) {
  return quote_peer_text(bytes, std::span(secrets.begin(), secrets.size()));
}

std::string quote_peer_text_start(std::string_view start, std::size_t size) {
  // Past a start this long, reading it stops short of its end just as
  // reading the whole text would, and both know that they were cut.
  bool cut = false;
  const std::string words = kept_start(start, {}, cut);
  return quote_of(words, cut || start.size() < size, size);
}

PeerQuote quote_peer_text_apart(std::string_view bytes, std::span<const std::string_view> secrets) {
  bool cut = false;
  std::string words = kept_start(bytes, secrets, cut);
  std::string quote = quote_of(words, cut, bytes.size());
  return {std::move(quote), std::move(words)};
}

}  // namespace talvoren::support
