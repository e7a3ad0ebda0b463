#include "support/peer_text.hpp"

#include <fmt/format.h>

#include <iterator>
#include <vector>

#include "support/text.hpp"

namespace talvoren::support {
namespace {

constexpr std::string_view kMask = "[redacted]";

struct Secret {
  std::string_view text;
  std::size_t next;  // where it next occurs at or after the reading position
};

// The start of `bytes` with every secret replaced by the mask: at most
// `limit` bytes and the three after them (room to finish a character that
// the limit splits). A secret is replaced as a whole or, when its mask would
// pass the limit, reading stops before it, so no part of one is left at the
// cut. Sets `rest` to where reading stopped.
std::string redacted_prefix(std::string_view bytes, std::initializer_list<std::string_view> secrets,
                            std::size_t limit, std::size_t& rest) {
  const std::size_t keep = limit + 3;
  std::vector<Secret> found;
  for (std::string_view secret : secrets)
    if (secret.size() >= kMinSecretLength) found.push_back({secret, bytes.find(secret)});
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size() && out.size() < keep) {
    // The earliest occurrence; of those starting together, the longest.
    const Secret* first = nullptr;
    for (Secret& secret : found) {
      if (secret.next != std::string_view::npos && secret.next < at)
        secret.next = bytes.find(secret.text, at);
      if (secret.next == std::string_view::npos) continue;
      if (!first || secret.next < first->next ||
          (secret.next == first->next && secret.text.size() > first->text.size()))
        first = &secret;
    }
    const std::size_t plain_end = first ? first->next : bytes.size();
    const std::size_t room = keep - out.size();
    if (plain_end - at >= room) {
      out.append(bytes.substr(at, room));
      at += room;
      break;
    }
    out.append(bytes.substr(at, plain_end - at));
    at = plain_end;
    if (!first || out.size() + kMask.size() > limit) break;
    out.append(kMask);
    at += first->text.size();
  }
  rest = at;
  return out;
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      append_escaped(out, byte);
      continue;
    }
    // C1 controls, U+0080 to U+009F, are 0xC2 followed by 0x80 to 0x9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_escaped(out, next);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(byte);
  }
  return out;
}

std::string quote_peer_text(std::string_view bytes,
                            std::initializer_list<std::string_view> secrets) {
  std::size_t rest = 0;
  std::string kept = redacted_prefix(bytes, secrets, kMaxQuotedBytes, rest);
  bool cut = rest < bytes.size();
  // A character that reading stopped in the middle of is not decoded as bad.
  if (cut) kept.resize(complete_prefix(kept));
  std::string text = lossy_utf8(kept);
  if (text.size() > kMaxQuotedBytes) {
    text.resize(cut_at_boundary(text, kMaxQuotedBytes).size());
    cut = true;
  }
  std::string out = escape_controls(text);
  if (cut) out += fmt::format("… ({} bytes)", bytes.size());
  return out;
}

}  // namespace talvoren::support

namespace talvoren::support {

PeerQuote quote_peer_text_apart(std::string_view bytes,
                                std::initializer_list<std::string_view> secrets) {
  std::size_t rest = 0;
  std::string kept = redacted_prefix(bytes, secrets, kMaxQuotedBytes, rest);
  if (rest < bytes.size()) kept.resize(complete_prefix(kept));
  std::string words = lossy_utf8(kept);
  if (words.size() > kMaxQuotedBytes) words.resize(cut_at_boundary(words, kMaxQuotedBytes).size());
  return {quote_peer_text(bytes, secrets), std::move(words)};
}

}  // namespace talvoren::support
