/*
 * Opens a streamed reply and collects its body chunk by chunk, failing as soon as the next chunk
 * would pass `max_bytes`. `send_bounded` opens the stream, reads the body through
 * `read_bounded_body`, and packs the stream's status and headers with the body into one response.
 */
#include "platform/bounded_reply.hpp"

#include <fmt/format.h>

#include <chrono>
#include <type_traits>
#include <variant>

namespace talvoren::platform {

std::expected<support::HttpResponse, support::HttpError> send_bounded(
    const support::HttpClient& client, const support::HttpRequest& request, std::size_t max_bytes) {
  auto stream = client.open_stream(request);
  // Errors from opening the stream pass through unchanged; no body is read.
  if (!stream) return std::unexpected(std::move(stream.error()));
  auto body = read_bounded_body(*stream, max_bytes);
  if (!body) return std::unexpected(std::move(body.error()));
  return support::HttpResponse{stream->status(), stream->headers(), std::move(*body)};
}

std::expected<std::string, support::HttpError> read_bounded_body(support::HttpBodyStream& stream,
                                                                 std::size_t max_bytes) {
  std::string body;
  while (true) {
    // The wait per call only paces the loop; the total time-out ends a silent peer.
    auto item = stream.next(std::chrono::seconds(1));
    if (auto* chunk = std::get_if<support::HttpBodyStream::Chunk>(&item)) {
      // `body.size()` never passes `max_bytes`, so the subtraction cannot wrap. Example: a limit
      // of 10 with 8 bytes held fails on a 3-byte chunk, since 3 > 2, and the bytes already held
      // are dropped.
      if (chunk->bytes.size() > max_bytes - body.size())
        return std::unexpected(
            support::HttpError(support::HttpError::Kind::Body,
                               fmt::format("response body exceeds {} bytes", max_bytes)));
      body += chunk->bytes;
    } else if (std::holds_alternative<support::HttpBodyStream::End>(item)) {
      // The end of the stream returns what has been gathered, which may be empty.
      return body;
    } else if (auto* error = std::get_if<support::HttpError>(&item)) {
      return std::unexpected(std::move(*error));
    }
  }
}

}  // namespace talvoren::platform
