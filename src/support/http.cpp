/*
 * Implements an HTTP/1.1 client over the run-time loaded libcurl, driving each request through its
 * own multi handle so the calling thread decides when bytes are read. `begin_exchange` validates a
 * request, takes a handle pair from the client's `HandlePool` and configures it in `Impl::start`.
 * `send` pumps until the transfer ends. `open_stream` pumps only until the final head is in and
 * leaves the body to `next` or `read_all`. curl's callbacks fill the `Impl`'s status, headers and
 * unread bytes, and each failure becomes an `HttpError` kind. Destroying an exchange returns its
 * handles to the pool.
 */
#include "support/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "support/curl_library.hpp"
#include "support/os_error.hpp"
#include "support/url_scrub.hpp"

namespace talvoren::support {

using Clock = std::chrono::steady_clock;

namespace {

// Idle transfer handles kept per client. Each keeps the connections it
// opened, so a client used from a few threads at once reuses them all.
constexpr std::size_t kIdleHandles = 8;
// Upper bound of one wait inside the transfer loop; a stop request or a
// deadline ends the wait sooner.
constexpr int kMaxWaitMs = 1000;

// Converts through unsigned char, because std::tolower on a negative char value is undefined.
char lower_ascii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
  return out;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

// Names compare without regard to case, so "content-type" finds "Content-Type".
bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equals_ignore_case(h.first, name); });
}

// Removes every earlier header of that name in any case, then appends the new one, so the header
// is sent once, at the end.
void set_header(HttpHeaders& headers, std::string name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return equals_ignore_case(h.first, name); });
  headers.emplace_back(std::move(name), std::move(value));
}

// RFC 9110 token characters, for header names and methods.
bool is_token(std::string_view text) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  // Empty text is never a token, so an empty method or header name is rejected.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSpecials.find(c) != kSpecials.npos;
  });
}

bool is_header_value(std::string_view text) {
  // The explicit length keeps the NUL in the set. A CR or LF would let a value start another
  // header line.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Only spaces and tabs are stripped in front. Trailing CR and LF are stripped as well, because
// curl hands each header line over with its line ending.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Letters, digits and `*-._` stay as they are, a space becomes '+', and every other byte becomes
// %XX in uppercase hex. For example, "a b&c" becomes "a+b%26c".
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
}

// Whether a response head is the last one curl will see: interim (1xx)
// replies and redirects are followed by another head. curl follows every 3xx
// that names a Location (300, 304 and unassigned codes included), and fails
// the transfer when it cannot.
bool is_final_head(int status, const HttpHeaders& headers) {
  // Examples: 100 or 101 gives false. 302 with a Location gives false, since another head follows.
  // 302 without one, or any 2xx, 4xx or 5xx, is final.
  if (status >= 100 && status < 200) return false;
  bool redirect = status >= 300 && status < 400;
  return !(redirect && has_header(headers, "location"));
}

// Checked before any handle is taken, so a bad request fails without touching curl.
std::optional<HttpError> validate(const HttpRequest& request) {
  if (!is_token(request.method)) return HttpError(HttpError::Kind::Request, "invalid HTTP method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return HttpError(HttpError::Kind::Request, "invalid header name");
    if (!is_header_value(value)) return HttpError(HttpError::Kind::Request, "invalid header value");
  }
  return std::nullopt;
}

// The easy handle is only ever added to the multi handle it is paired with.
struct TransferHandles {
  const CurlLibrary* curl = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// Cleans up the easy handle before its multi handle. Either may be null when creation partly
// failed.
void destroy(TransferHandles handles) {
  if (handles.easy) handles.curl->easy_cleanup(handles.easy);
  if (handles.multi) handles.curl->multi_cleanup(handles.multi);
}

}  // namespace

// The transfer handles of one client. A multi handle owns the connection
// cache, so each pooled pair keeps its connections open between requests.
// Any thread may acquire and release.
class HandlePool {
 public:
  ~HandlePool() {
    for (TransferHandles handles : idle_) destroy(handles);
  }

  // Looks up the library on every call, so a load failure is reported even when idle handles
  // exist. The lock covers only the pop, and new handles are created outside it.
  std::expected<TransferHandles, HttpError> acquire() {
    auto library = curl_library();
    if (!library)
      return std::unexpected(
          HttpError(HttpError::Kind::Unavailable,
                    fmt::format("HTTP client unavailable: {}", library.error())));
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        TransferHandles handles = idle_.back();
        idle_.pop_back();
        return handles;
      }
    }
    const CurlLibrary* curl = *library;
    // Both handles are created even if the first fails, and `destroy` frees whichever exists.
    TransferHandles handles{curl, curl->multi_init(), curl->easy_init()};
    if (handles.multi == nullptr || handles.easy == nullptr) {
      destroy(handles);
      return std::unexpected(
          HttpError(HttpError::Kind::Request, "request failed: cannot create a transfer handle"));
    }
    return handles;
  }

  // The easy handle must no longer be attached to its multi handle.
  void release(TransferHandles handles) {
    // easy_reset clears every option `start` set, so the next request begins from defaults. It
    // runs before the lock is taken.
    handles.curl->easy_reset(handles.easy);
    {
      std::lock_guard lock(mutex_);
      // At most kIdleHandles pairs are kept. A pair released while the pool is full is destroyed,
      // together with its connections.
      if (idle_.size() < kIdleHandles) {
        idle_.push_back(handles);
        return;
      }
    }
    destroy(handles);
  }

 private:
  std::mutex mutex_;
  std::vector<TransferHandles> idle_;
};

struct HttpClient::State {
  HttpClientOptions options;
  // Shared with every exchange, so a stream that outlives its client can still return its handles
  // to a pool.
  std::shared_ptr<HandlePool> pool = std::make_shared<HandlePool>();
};

// One exchange, driven by whichever thread calls into it (one at a time).
// curl runs only inside `pump`; its callbacks fill the head and the bytes
// not yet handed out, so a reader that stops reading stops the socket reads
// as well and nothing piles up.
class HttpBodyStream::Impl {
 public:
  Impl(std::shared_ptr<HandlePool> pool, TransferHandles handles)
      : pool_(std::move(pool)), curl_(*handles.curl), handles_(handles) {}

  // Detaches first, so curl no longer uses the header list when it is freed. Only then are the
  // handles returned to the pool.
  ~Impl() {
    detach();
    if (header_list_) curl_.slist_free_all(header_list_);
    pool_->release(handles_);
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::optional<HttpError> start(const HttpRequest& request, const HttpClientOptions& options) {
    // The body is copied into a member because curl keeps the pointer given to CURLOPT_POSTFIELDS
    // instead of copying the data. The URL is kept for scrubbing error text.
    url_ = request.url;
    body_ = request.body;
    max_body_bytes_ = request.max_body_bytes;
    CURL* easy = handles_.easy;
    // `ok` becomes false at the first failing option. Later options are still applied, but they
    // cannot set it back to true.
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_.easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url_.c_str());
    set(CURLOPT_ERRORBUFFER, error_buffer_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &Impl::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Impl::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    // A per-request timeout overrides the client's. It is clamped to at least 1 ms because curl
    // treats zero as no timeout, so 0 ms becomes 1 ms.
    auto total = request.timeout ? request.timeout : options.timeout;
    if (total) set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(total->count())));
    if (options.connect_timeout)
      set(CURLOPT_CONNECTTIMEOUT_MS,
          std::max<long>(1, static_cast<long>(options.connect_timeout->count())));

    const std::string& method = request.method;
    // Examples: POST with an empty body still sends a zero-length body. DELETE without a body
    // sends none. GET or HEAD with a body falls into the last branch and is sent with that body
    // under its own method name.
    bool sends_body = !body_.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD" && body_.empty()) {
      set(CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && body_.empty()) {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      if (sends_body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        set(CURLOPT_POSTFIELDS, body_.data());
      }
      // POST is curl's method once POSTFIELDS is set. Any other method, including GET or HEAD with
      // a body, is named explicitly.
      if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is curl's way to send an empty value; "Name:" would remove the header.
      lines.push_back(value.empty() ? name + ";" : fmt::format("{}: {}", name, value));
    }
    if (sends_body) {
      // Keep curl from adding a form content type and, for large bodies,
      // from waiting for "100 Continue".
      if (!has_header(request.headers, "content-type")) lines.emplace_back("Content-Type:");
      if (!has_header(request.headers, "expect")) lines.emplace_back("Expect:");
    }
    for (const std::string& line : lines) {
      // curl_slist_append returns null on failure and leaves the old list intact. The list built
      // so far therefore stays in `header_list_`, and the destructor frees it.
      curl_slist* appended = curl_.slist_append(header_list_, line.c_str());
      if (appended == nullptr) {
        ok = false;
        break;
      }
      header_list_ = appended;
    }
    if (header_list_) set(CURLOPT_HTTPHEADER, header_list_);
    if (!ok)
      return HttpError(HttpError::Kind::Request, "request failed: cannot set up the request");

    // Best effort: older libraries lack these options, and nothing else is
    // offered to curl anyway.
    curl_.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

    // `attached_` is set only after a successful add, so `detach` never removes a handle that was
    // never added.
    CURLMcode added = curl_.multi_add_handle(handles_.multi, easy);
    if (added != CURLM_OK)
      return HttpError(HttpError::Kind::Request,
                       fmt::format("request failed: {}", curl_.multi_strerror(added)));
    attached_ = true;
    return std::nullopt;
  }

  // Runs the transfer until `ready()` holds, it ends, `deadline` passes or
  // `stop` is requested (which ends it as cancelled).
  template <typename Ready>
  void pump(Ready ready, std::optional<Clock::time_point> deadline, const std::stop_token& stop) {
    // `ready()` is checked before each round and again after multi_perform. Bytes that arrive in a
    // round are therefore handed out without a further wait.
    while (!done_ && !ready()) {
      if (stop.stop_requested()) {
        fail(HttpError(HttpError::Kind::Cancelled, "request cancelled"));
        return;
      }
      int running = 0;
      CURLMcode code = curl_.multi_perform(handles_.multi, &running);
      if (code != CURLM_OK) {
        fail(HttpError(HttpError::Kind::Request,
                       fmt::format("request failed: {}", curl_.multi_strerror(code))));
        return;
      }
      // With nothing running, curl has ended the transfer, with or without success, and `finish`
      // reads the outcome.
      if (running == 0) {
        finish();
        return;
      }
      if (ready()) return;
      int wait_ms = kMaxWaitMs;
      if (deadline) {
        // Rounds up, so 0.3 ms left gives a 1 ms wait instead of a zero-length spin. When no time
        // is left, the function returns with the transfer still attached and no error set.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return;
        wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
      }
      // A multi_wakeup from another thread makes this poll return early.
      code = curl_.multi_poll(handles_.multi, nullptr, 0, wait_ms, nullptr);
      if (code != CURLM_OK) {
        fail(HttpError(HttpError::Kind::Request,
                       fmt::format("request failed: {}", curl_.multi_strerror(code))));
        return;
      }
    }
  }

  // Whether keeping `more` body bytes would pass `max_body_bytes` while the
  // body is read whole.
  bool exceeds_bound(std::size_t more) const {
    // No bound applies while the body is handed out chunk by chunk, or when no limit was given.
    if (!keeping_whole_ || !max_body_bytes_) return false;
    // Subtracting instead of adding keeps the sum from overflowing. With a limit of 100 and 60
    // bytes kept, 50 more fails since 50 > 40, while 40 more passes.
    return unread_.size() > *max_body_bytes_ || more > *max_body_bytes_ - unread_.size();
  }

  // Starts reading the rest of the body whole; the bytes that came with the
  // head count as well.
  void keep_whole() {
    // Bytes that arrived with the head count at once. If they already pass the bound, the exchange
    // fails as too large before pumping.
    keeping_whole_ = true;
    if (exceeds_bound(0)) {
      body_too_large_ = true;
      fail(too_large());
    }
  }

  // Ends a wait inside `pump` early; any thread may call it while the
  // transfer is alive.
  void wake() { curl_.multi_wakeup(handles_.multi); }

  int status_ = 0;
  HttpHeaders headers_;
  bool head_complete_ = false;
  std::string unread_;  // body bytes received and not yet handed out
  // Set while the rest of the body is read whole, which `max_body_bytes`
  // bounds.
  bool keeping_whole_ = false;
  bool done_ = false;
  std::optional<HttpError> error_;

 private:
  // Every header byte is accepted, so the header callback never aborts the transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::size_t length = size * count;
    self->take_header_line(std::string_view(data, length));
    return length;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    // The first body byte shows that the head is over, even if no blank line was judged final.
    self->head_complete_ = true;
    const std::size_t length = size * count;
    // `body_too_large_` is what lets `describe_failure` report curl's resulting write error as the
    // size limit.
    if (self->exceeds_bound(length)) {
      // Taking fewer bytes than given makes curl abort the transfer.
      self->body_too_large_ = true;
      return 0;
    }
    self->unread_.append(data, length);
    return length;
  }

  void take_header_line(std::string_view line) {
    if (head_complete_) return;  // trailers after a chunked body
    // A status line starts a new head and drops the headers of any interim reply or redirect. The
    // code is the run of digits after the first space: "HTTP/1.1 404 Not Found" gives 404, and a
    // line with no digits leaves 0.
    if (line.starts_with("HTTP/")) {
      headers_.clear();
      status_ = 0;
      std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        for (std::size_t i = space + 1;
             i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
          status_ = status_ * 10 + (line[i] - '0');
      }
      return;
    }
    std::string_view content = trim_ows(line);
    if (content.empty()) {
      // Only a bare line ending marks the end of a head, and a line of blanks is dropped. A head
      // that is not final is followed by another status line.
      if (line.size() <= 2 && is_final_head(status_, headers_)) head_complete_ = true;
      return;
    }
    // A line starting with a space or tab continues the previous header's value, joined to it with
    // one space.
    if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
      headers_.back().second += ' ';
      headers_.back().second += content;
      return;
    }
    // A line without a colon is ignored. Names are stored lowercased, and both name and value are
    // trimmed.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    headers_.emplace_back(lower(trim_ows(line.substr(0, colon))),
                          std::string(trim_ows(line.substr(colon + 1))));
  }

  // Drains every pending message and keeps the result of the one for this easy handle.
  void finish() {
    CURLcode result = CURLE_OK;
    bool found = false;
    int left = 0;
    while (CURLMsg* message = curl_.multi_info_read(handles_.multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handles_.easy) {
        result = message->data.result;
        found = true;
      }
    }
    if (!found) {
      fail(HttpError(HttpError::Kind::Request, "request failed: transfer ended without a result"));
      return;
    }
    if (result != CURLE_OK) {
      fail(describe_failure(result));
      return;
    }
    // Falls back to curl's own response code when no status line was parsed.
    if (status_ == 0) {
      long code = 0;
      curl_.easy_getinfo(handles_.easy, CURLINFO_RESPONSE_CODE, &code);
      status_ = static_cast<int>(code);
    }
    // Marks the head complete even when the callbacks did not, so a finished exchange never looks
    // as if it were still waiting for its head.
    head_complete_ = true;
    done_ = true;
    detach();
  }

  // Overwrites any earlier error. The exchange is marked done and detached either way.
  void fail(HttpError error) {
    error_ = std::move(error);
    done_ = true;
    detach();
  }

  void detach() {
    if (!attached_) return;
    curl_.multi_remove_handle(handles_.multi, handles_.easy);
    attached_ = false;
  }

  HttpError too_large() const {
    return HttpError(HttpError::Kind::Body,
                     fmt::format("response body exceeds {} bytes", max_body_bytes_.value_or(0)));
  }

  HttpError describe_failure(CURLcode code) {
    using Kind = HttpError::Kind;
    // A write error after `on_body` refused bytes is reported as the size limit, not as a curl
    // failure.
    if (code == CURLE_WRITE_ERROR && body_too_large_) return too_large();
    // curl's detailed error buffer is preferred over the generic code text, and either one is
    // passed through scrub_urls with the request URL.
    std::string detail =
        scrub_urls(error_buffer_[0] ? error_buffer_ : curl_.easy_strerror(code), url_);
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        return HttpError(Kind::Timeout, "operation timed out");
      case CURLE_COULDNT_CONNECT: {
        // When curl records an OS error number, the message uses that number's text instead of
        // curl's.
        long os_errno = 0;
        curl_.easy_getinfo(handles_.easy, CURLINFO_OS_ERRNO, &os_errno);
        if (os_errno != 0)
          return HttpError(Kind::Connect,
                           "error trying to connect: " + os_error_text(static_cast<int>(os_errno)));
        return HttpError(Kind::Connect, "error trying to connect: " + detail);
      }
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
        return HttpError(Kind::Connect, "error trying to connect: " + detail);
      case CURLE_URL_MALFORMAT:
        return HttpError(Kind::Request, "invalid URL");
      case CURLE_UNSUPPORTED_PROTOCOL:
        return HttpError(Kind::Request, "unsupported URL scheme");
      case CURLE_TOO_MANY_REDIRECTS:
        return HttpError(Kind::Request, "too many redirects");
      case CURLE_GOT_NOTHING:
        return HttpError(Kind::Request, "connection closed before message completed");
      case CURLE_SEND_ERROR:
        return HttpError(Kind::Request, "error sending request: " + detail);
      case CURLE_RECV_ERROR:
        // Whether the head was complete decides if the failure is a body error or a request error.
        return head_complete_ ? HttpError(Kind::Body, "error reading response body: " + detail)
                              : HttpError(Kind::Request, "error reading response: " + detail);
      case CURLE_PARTIAL_FILE:
        return HttpError(Kind::Body, "response body ended early");
      default:
        return HttpError(head_complete_ ? Kind::Body : Kind::Request,
                         fmt::format("request failed: {}", curl_.easy_strerror(code)));
    }
  }

  std::shared_ptr<HandlePool> pool_;
  const CurlLibrary& curl_;
  TransferHandles handles_;
  bool attached_ = false;
  std::string url_;
  std::string body_;
  std::optional<std::size_t> max_body_bytes_;
  bool body_too_large_ = false;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

namespace {

// If `start` fails, the new exchange is destroyed on return, which puts its handles back into the
// pool.
std::expected<std::unique_ptr<HttpBodyStream::Impl>, HttpError> begin_exchange(
    const std::shared_ptr<HandlePool>& pool, const HttpClientOptions& options,
    const HttpRequest& request) {
  if (auto invalid = validate(request)) return std::unexpected(std::move(*invalid));
  auto handles = pool->acquire();
  if (!handles) return std::unexpected(std::move(handles.error()));
  auto exchange = std::make_unique<HttpBodyStream::Impl>(pool, *handles);
  if (auto failed = exchange->start(request, options)) return std::unexpected(std::move(*failed));
  return exchange;
}

}  // namespace

// Appends without removing earlier headers of the same name, unlike `json_body` and `form_body`.
HttpRequest& HttpRequest::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::bearer_auth(std::string_view token) {
  return header("Authorization", fmt::format("Bearer {}", token));
}

HttpRequest& HttpRequest::json_body(std::string json) {
  set_header(headers, "Content-Type", "application/json");
  body = std::move(json);
  return *this;
}

HttpRequest& HttpRequest::form_body(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string encoded;
  for (const auto& [name, value] : fields) {
    // Fields are joined with '&' in the given order, so {{"q","a b"},{"n","1"}} gives "q=a+b&n=1".
    if (!encoded.empty()) encoded += '&';
    append_form_encoded(encoded, name);
    encoded += '=';
    append_form_encoded(encoded, value);
  }
  set_header(headers, "Content-Type", "application/x-www-form-urlencoded");
  body = std::move(encoded);
  return *this;
}

HttpBodyStream::HttpBodyStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpBodyStream::HttpBodyStream(HttpBodyStream&&) noexcept = default;
HttpBodyStream& HttpBodyStream::operator=(HttpBodyStream&&) noexcept = default;
HttpBodyStream::~HttpBodyStream() = default;

// Stays 0 until a status line is parsed or the transfer finishes.
int HttpBodyStream::status() const { return impl_->status_; }

const HttpHeaders& HttpBodyStream::headers() const { return impl_->headers_; }

// Hands out all bytes received so far as one chunk. Pending bytes come before an error, an error
// before the end, and TimedOut only when none of these exists when the timeout runs out. This pump
// gets no stop token.
HttpBodyStream::Item HttpBodyStream::next(std::chrono::milliseconds timeout) {
  Impl& exchange = *impl_;
  if (exchange.unread_.empty())
    exchange.pump([&] { return !exchange.unread_.empty(); }, Clock::now() + timeout, {});
  if (!exchange.unread_.empty()) return Chunk{std::exchange(exchange.unread_, {})};
  if (exchange.error_) return *exchange.error_;
  if (exchange.done_) return End{};
  return TimedOut{};
}

// Blocks with no deadline until the transfer ends. Bytes already pending come first in the result,
// and the size bound counts them too.
std::expected<std::string, HttpError> HttpBodyStream::read_all() {
  Impl& exchange = *impl_;
  exchange.keep_whole();
  exchange.pump([] { return false; }, std::nullopt, {});
  if (exchange.error_) return std::unexpected(*exchange.error_);
  return std::exchange(exchange.unread_, {});
}

HttpClient::HttpClient(HttpClientOptions options) : state_(std::make_shared<State>()) {
  state_->options = options;
}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request,
                                                        std::stop_token stop) const {
  auto exchange = begin_exchange(state_->pool, state_->options, request);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  HttpBodyStream::Impl& running = **exchange;
  // Set before pumping, so `max_body_bytes` bounds the body from its first byte.
  running.keep_whole();
  {
    // Destroyed before the exchange, so a late stop never wakes a freed handle.
    std::stop_callback wake_on_stop(stop, [&running] { running.wake(); });
    running.pump([] { return false; }, std::nullopt, stop);
  }
  if (running.error_) return std::unexpected(*running.error_);
  return HttpResponse{running.status_, std::move(running.headers_), std::move(running.unread_)};
}

std::expected<HttpBodyStream, HttpError> HttpClient::open_stream(const HttpRequest& request) const {
  auto exchange = begin_exchange(state_->pool, state_->options, request);
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  HttpBodyStream::Impl& running = **exchange;
  running.pump([&running] { return running.head_complete_; }, std::nullopt, {});
  // An error that comes after the head is complete is not returned here. The stream yields it
  // later from `next` or `read_all`.
  if (running.error_ && !running.head_complete_) return std::unexpected(*running.error_);
  return HttpBodyStream(std::move(*exchange));
}

}  // namespace talvoren::support
