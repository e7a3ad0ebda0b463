// Sends a chat-API request and reads its reply body, keeping at most a fixed
// number of bytes, so that a misbehaving peer cannot make an adapter hold an
// arbitrarily large reply. Time is bounded by the client's (or the request's)
// total time-out, which runs across the whole exchange.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "support/http.hpp"

namespace talvoren::platform {

// Far above any reply a chat API gives (a `getUpdates` batch holds at most
// 100 updates).
inline constexpr std::size_t kMaxReplyBytes = std::size_t{8} << 20;

// As `HttpClient::send`; a body longer than `max_bytes` fails with an
// `HttpError` of kind `Body`, "response body exceeds {} bytes".
std::expected<support::HttpResponse, support::HttpError> send_bounded(
    const support::HttpClient& client, const support::HttpRequest& request,
    std::size_t max_bytes = kMaxReplyBytes);

// Reads the rest of an opened reply's body under the same bound, for callers
// that look at the status before deciding whether to read the body at all.
std::expected<std::string, support::HttpError> read_bounded_body(
    support::HttpBodyStream& stream, std::size_t max_bytes = kMaxReplyBytes);

}  // namespace talvoren::platform
