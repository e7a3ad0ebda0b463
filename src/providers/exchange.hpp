// What the three providers share on the wire: sending one JSON request and
// mapping every failure to a `ProviderError` the same way, writing request
// bodies, and reading reply values with fixed fallbacks. Free functions over
// the caller's own client; safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/types.hpp"
#include "support/http.hpp"

namespace talvoren::providers {

// The most bytes of one reply body a provider keeps (`max_body_bytes` of its
// requests): far above any real answer or model list, and low enough that a
// service sending without end cannot exhaust memory before the time-out.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{16} << 20;

// Compact JSON text, keys in ascending byte order; invalid UTF-8 in strings
// becomes U+FFFD instead of failing.
std::string dump_json(const core::Json& value);

// Sends `request` and reads a JSON reply. A transport failure or a 2xx body
// that is not JSON is a `Request` error; any other non-2xx status goes through
// `ProviderError::from_response`. The reply is decoded as UTF-8 with
// replacement characters first. Every error hides `secret` (the API key) in
// its display, the body of an error reply included.
std::expected<core::Json, core::ProviderError> send_for_json(const support::HttpClient& client,
                                                             const support::HttpRequest& request,
                                                             std::string_view secret);

// Opens a streamed request: the same failures as `send_for_json` before the
// body, else the body, to be read as it arrives.
std::expected<support::HttpBodyStream, core::ProviderError> open_body_stream(
    const support::HttpClient& client, const support::HttpRequest& request,
    std::string_view secret);

// The member `key` of `value`, or nullptr when `value` is no object or lacks it.
const core::Json* member(const core::Json& value, std::string_view key);
// The member `key` when it is a string.
std::optional<std::string> string_member(const core::Json& value, std::string_view key);
std::string string_member_or(const core::Json& value, std::string_view key,
                             std::string_view fallback);

}  // namespace talvoren::providers
