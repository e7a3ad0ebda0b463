#include "support/peer_text.hpp"

#include <fmt/format.h>

#include <iterator>

#include "support/secrets.hpp"
#include "support/text.hpp"

namespace talvoren::support {
namespace {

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

std::string quote_peer_text(std::string_view bytes, std::span<const std::string_view> secrets) {
  HiddenPrefix hidden =
      hide_secrets_in_prefix(bytes, secrets, kMaxQuotedBytes + 3, kMaxQuotedBytes);
  std::string& kept = hidden.text;
  bool cut = hidden.consumed < bytes.size();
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

std::string quote_peer_text(std::string_view bytes,
                            std::initializer_list<std::string_view> secrets) {
  return quote_peer_text(bytes, std::span(secrets.begin(), secrets.size()));
}

}  // namespace talvoren::support
