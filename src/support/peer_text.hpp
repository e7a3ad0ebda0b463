// Quoting what a peer sent (a chat API's error page, a model service's error
// body, a browser daemon's reply) inside a log line or an error text. Such
// bytes come from outside and may be huge, may hold terminal escapes or line
// ends that would pass for log lines of their own, and may echo a credential
// of the request back (a web server's 404 page quotes the request path, where
// a bot token stands). Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "support/secrets.hpp"

namespace talvoren::support {

// The most of a peer's text that a quote keeps, in bytes.
inline constexpr std::size_t kMaxQuotedBytes = 4096;

// `bytes` as it may stand in a log line or an error text:
// - every occurrence of each secret, wherever it stands and in every form
//   `hide_secrets` knows (percent-encoded, `\u`-escaped), becomes
//   "[redacted]" before anything is cut (secrets shorter than
//   `kMinSecretLength` are left alone); pass a credential through
//   `credential_secrets` so that its parts are hidden too;
// - invalid UTF-8 becomes U+FFFD;
// - cut to at most `kMaxQuotedBytes` on a character boundary, followed by
//   "… (N bytes)" with the size of `bytes` when anything was cut;
// - control characters written escaped, as `escape_controls` does.
// Only the kept start of `bytes` is read, so a quote of megabytes costs no
// more than one of a few kilobytes.
std::string quote_peer_text(std::string_view bytes, std::span<const std::string_view> secrets);
std::string quote_peer_text(std::string_view bytes,
                            std::initializer_list<std::string_view> secrets = {});
// `quote_peer_text(bytes)` of a text of which only the start is at hand:
// `start` is all of its `size` bytes, or at least `kMaxQuotedStartBytes` of
// them, which is more than a quote without secrets reads.
inline constexpr std::size_t kMaxQuotedStartBytes = kMaxQuotedBytes + 4;
std::string quote_peer_text_start(std::string_view start, std::size_t size);

// `text` with every control character (C0, DEL and C1) escaped: "\n", "\r",
// "\t", and "\u001b" and the like for the others; bytes that are not UTF-8
// become U+FFFD. Nothing else changes, so valid text without a control comes
// back as it was.
std::string escape_controls(std::string_view text);

// A quote of a peer's text and the peer's own words in it, for a reader that
// searches what the peer said: `quote` is `quote_peer_text(bytes, secrets)`;
// `words` is what of `bytes` the quote keeps, secrets hidden and bad UTF-8
// replaced, but neither escaped nor followed by the size note, so nothing in
// it was written by us. `words` may hold control characters: it is for
// searching, never for showing.
struct PeerQuote {
  std::string quote;
  std::string words;
};
PeerQuote quote_peer_text_apart(std::string_view bytes,
                                std::span<const std::string_view> secrets = {});

}  // namespace talvoren::support
