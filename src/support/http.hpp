// HTTP/HTTPS client over libcurl, which is loaded on first use so that
// commands that never talk to the network start without it. A client holds
// its connection pool and options; it may be shared between threads (each
// call takes a pooled handle). HTTP/1.1, redirects followed (at most 10), the
// standard proxy variables honoured, the system's certificates. Error texts
// never contain header values, the request body or the URL's user info, path
// or query, so no key or token leaks through them.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/http_error.hpp"

namespace talvoren::support {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};
  std::string body{};  // sent as is; set Content-Type through a helper or headers
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout{};
  // The most body bytes that `send` or a stream's `read_all` keeps; more fail
  // the transfer with a `Body` error, "response body exceeds {} bytes", as
  // soon as they arrive. Chunks a stream's `next` hands out are not counted.
  // None: no limit.
  std::optional<std::size_t> max_body_bytes{};

  HttpRequest& header(std::string name, std::string value);
  HttpRequest& bearer_auth(std::string_view token);  // Authorization: Bearer ...
  HttpRequest& json_body(std::string json);          // Content-Type: application/json
  // application/x-www-form-urlencoded from name/value pairs.
  HttpRequest& form_body(const std::vector<std::pair<std::string, std::string>>& fields);
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers{};  // names lower-cased
  std::string body{};     // raw bytes
};

// A 2xx status.
inline bool is_success_status(int status) { return status >= 200 && status <= 299; }

struct HttpClientOptions {
  // Covers the whole exchange, a streamed body included. None: no limit.
  std::optional<std::chrono::milliseconds> timeout{};
  std::optional<std::chrono::milliseconds> connect_timeout{};
};

// A response whose body is read as it arrives. Returned once the status and
// headers are in. Dropping it aborts the transfer. The body is read from the
// socket only inside `next` and `read_all`, on the calling thread: one thread
// at a time may use a stream (it may be moved between threads), and a reader
// that pauses holds the sender back rather than buffering. The client's (or
// the request's) total time-out keeps running across the calls.
class HttpBodyStream {
 public:
  struct Chunk {
    std::string bytes;
  };
  struct End {};
  struct TimedOut {};  // nothing arrived before the deadline; the stream stays usable
  using Item = std::variant<Chunk, End, TimedOut, HttpError>;

  class Impl;
  explicit HttpBodyStream(std::unique_ptr<Impl> impl);
  HttpBodyStream(HttpBodyStream&&) noexcept;
  HttpBodyStream& operator=(HttpBodyStream&&) noexcept;
  ~HttpBodyStream();

  int status() const;
  const HttpHeaders& headers() const;
  // Waits for the next piece of the body for at most `timeout`.
  Item next(std::chrono::milliseconds timeout);
  // Reads the rest of the body whole (for an error reply's text).
  std::expected<std::string, HttpError> read_all();

 private:
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends the request and reads the whole body. `stop` aborts the transfer
  // (Kind::Cancelled) so that a shutdown never waits on a socket.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request,
                                              std::stop_token stop = {}) const;
  // Sends the request and returns once the response head is in.
  std::expected<HttpBodyStream, HttpError> open_stream(const HttpRequest& request) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace talvoren::support
