// Hiding credentials in text that may be shown or logged. A peer that echoes
// a request back (an error page quoting the request path, a JSON body quoting
// a header) may write the credential as it was sent, percent-encoded (as a
// URL carries it, any of its characters, either case of hex digits), as JSON
// `\u` escapes, or a mix of these; and a credential made of parts (a Discord
// token's dotted parts, a Telegram token's part after the colon) may stand
// with only one of its parts. Every such form is hidden. Pure functions; safe
// from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::support {

// What stands in place of a hidden secret.
inline constexpr std::string_view kSecretMask = "[redacted]";

// Keys shorter than this are no secrets worth hiding (Ollama's usual key is
// "ollama"), and hiding them would cut into ordinary words and URLs.
inline constexpr std::size_t kMinSecretLength = 8;

// The texts that must be hidden to hide `credential`: the credential itself,
// what follows its first ':' and each of its '.'-separated parts, each only
// when at least `kMinSecretLength` bytes long. The views point into
// `credential`.
std::vector<std::string_view> credential_secrets(std::string_view credential);

// `text` with every form of every secret (as it stands, percent-encoded,
// `\u`-escaped, or partly so) replaced by `kSecretMask`; where two occurrences
// start at one place the longer one is hidden. Secrets shorter than
// `kMinSecretLength` are left alone. One pass over `text`.
std::string hide_secrets(std::string_view text, std::span<const std::string_view> secrets);
std::string hide_secrets(std::string_view text, std::initializer_list<std::string_view> secrets);

// `text` with the credential `secret` hidden as `hide_secrets` hides the
// texts `credential_secrets` gives for it: in every form, and its parts too.
std::string redact_secret(std::string text, std::string_view secret);

// The start of `text` with every secret hidden as `hide_secrets` does, read
// only as far as needed: plain text is kept only while the result stays
// within `keep` bytes, and a mask only while it stays within `limit` bytes
// (so no part of a secret is left where reading stops); either bound may be
// the larger. `consumed` is how much of `text` the result stands for.
struct HiddenPrefix {
  std::string text;
  std::size_t consumed = 0;
};
HiddenPrefix hide_secrets_in_prefix(std::string_view text,
                                    std::span<const std::string_view> secrets, std::size_t keep,
                                    std::size_t limit);

}  // namespace talvoren::support
