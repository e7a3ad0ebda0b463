// Standard reason phrases of HTTP status codes, for error texts such as
// "HTTP 404 Not Found: {body}" that the chat adapters return.
#pragma once

#include <string>
#include <string_view>

namespace talvoren::platform {

// The standard reason phrase, or the empty view for a code without one.
std::string_view reason_phrase(int status);

// "404 Not Found", or "599 <unknown status code>" for a code without a phrase.
std::string status_display(int status);

// "HTTP {status}: {body}", the status shown as `status_display` does. The
// body goes in as given: the adapters pass it quoted (`quote_peer_text`).
std::string http_status_error(int status, std::string_view body);

}  // namespace talvoren::platform
