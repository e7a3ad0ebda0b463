#include "support/peer_text.hpp"

#include <fmt/format.h>

#include "support/log_text.hpp"
#include "support/secrets.hpp"
#include "support/text.hpp"

namespace talvoren::support {

std::string escape_controls(std::string_view text) {
  // Written as a log record writes a field's value, so that a quote reads
  // the same in a record's message and in its fields.
  std::string out;
  out.reserve(text.size());
  log::append_record_text(out, text, log::TextRole::Value);
  return out;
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
