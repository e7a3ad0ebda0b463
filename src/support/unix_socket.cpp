#include "support/unix_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "support/os_error.hpp"
#include "support/text.hpp"

namespace talvoren::support {
namespace {

using Clock = std::chrono::steady_clock;

static_assert(kMaxSocketPathLength == sizeof(sockaddr_un::sun_path) - 1);

// Waits until `fd` is ready for `events` or the deadline passes. Returns 0
// when ready, ETIMEDOUT at the deadline, or another errno.
int wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd pfd{fd, events, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left));
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

UnixStreamError wait_error(int err) {
  return err == ETIMEDOUT ? UnixStreamError::timed_out() : UnixStreamError::os(err);
}

}  // namespace

UnixStreamError UnixStreamError::os(int error) { return {Kind::Os, os_error_text(error)}; }

UnixStream::UnixStream(UnixStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UnixStream& UnixStream::operator=(UnixStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UnixStream::~UnixStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<UnixStream, UnixStreamError> UnixStream::connect(const std::filesystem::path& path,
                                                               std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() > kMaxSocketPathLength) return std::unexpected(UnixStreamError::os(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.data(), text.size());

  UnixStream stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (stream.fd_ < 0) return std::unexpected(UnixStreamError::os(errno));
  const auto try_connect = [&] {
    return ::connect(stream.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  };
  int result = try_connect();
  // A listener with a full backlog answers EAGAIN on Unix sockets and queues
  // nothing (the socket stays unconnected and polls writable), so the connect
  // itself is repeated until it goes through or the deadline passes.
  while (result != 0 && errno == EAGAIN) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::unexpected(UnixStreamError::timed_out());
    ::usleep(
        static_cast<useconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::min<Clock::duration>(left, std::chrono::milliseconds(10)))
                                    .count()));
    result = try_connect();
  }
  if (result != 0) {
    // Anything but a connection in progress (refused, missing file) is final.
    if (errno != EINPROGRESS) return std::unexpected(UnixStreamError::os(errno));
    if (int err = wait_ready(stream.fd_, POLLOUT, deadline); err != 0)
      return std::unexpected(wait_error(err));
    int so_error = 0;
    socklen_t length = sizeof so_error;
    ::getsockopt(stream.fd_, SOL_SOCKET, SO_ERROR, &so_error, &length);
    if (so_error != 0) return std::unexpected(UnixStreamError::os(so_error));
  }
  return stream;
}

std::expected<void, UnixStreamError> UnixStream::write_all(std::string_view bytes,
                                                           std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(UnixStreamError::os(errno));
    if (int err = wait_ready(fd_, POLLOUT, deadline); err != 0)
      return std::unexpected(wait_error(err));
  }
  return {};
}

std::expected<void, UnixStreamError> UnixStream::shutdown_write() {
  if (::shutdown(fd_, SHUT_WR) != 0) return std::unexpected(UnixStreamError::os(errno));
  return {};
}

std::expected<std::deque<MappedText>, UnixStreamError> UnixStream::read_line_chunks(
    std::chrono::milliseconds timeout, std::size_t chunk_bytes, std::size_t max_bytes) {
  const auto deadline = Clock::now() + timeout;
  chunk_bytes = std::max(chunk_bytes, kMinLineChunkBytes);
  std::deque<MappedText> chunks;
  std::size_t total = 0;
  std::string buffer(std::size_t{64} * 1024, '\0');
  while (true) {
    // A peer that keeps sending never leaves the socket idle, so the deadline
    // is checked on every pass and not only while waiting.
    if (Clock::now() >= deadline) return std::unexpected(UnixStreamError::timed_out());
    if (chunks.empty()) {
      chunks.emplace_back();
    } else if (chunks.back().size() >= chunk_bytes) {
      // A character cut short at the end moves on to the next chunk. The
      // line goes on past a whole chunk, so the next one is sized at once
      // rather than grown to twice what it holds.
      MappedText& full = chunks.back();
      MappedText next;
      next.reserve(chunk_bytes);
      const std::size_t whole = complete_prefix(full);
      next.append(std::string_view(full).substr(whole));
      full.resize(whole);
      chunks.push_back(std::move(next));
    }
    // One byte past the bound is enough to know that the line is too long;
    // at `SIZE_MAX` that byte is past counting, and the bound is no bound.
    const std::size_t left = max_bytes - total;  // `total` is within the bound here
    const std::size_t room = std::min(
        {buffer.size(), left == SIZE_MAX ? left : left + 1, chunk_bytes - chunks.back().size()});
    // A read of no bytes would look like the end of the stream.
    if (room == 0) return std::unexpected(UnixStreamError::os(EINVAL));
    // Peek first so that nothing after the line is consumed from the socket.
    ssize_t n = ::recv(fd_, buffer.data(), room, MSG_PEEK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(UnixStreamError::os(errno));
    if (n == 0) {
      if (total == 0) chunks.clear();
      return chunks;
    }
    if (n < 0) {
      if (int err = wait_ready(fd_, POLLIN, deadline); err != 0)
        return std::unexpected(wait_error(err));
      continue;
    }
    std::string_view peeked(buffer.data(), static_cast<std::size_t>(n));
    auto newline = peeked.find('\n');
    std::size_t take = newline == std::string_view::npos ? peeked.size() : newline + 1;
    ssize_t got = ::recv(fd_, buffer.data(), take, 0);
    if (got < 0) return std::unexpected(UnixStreamError::os(errno));
    chunks.back().append(buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::size_t>(got);
    if (newline != std::string_view::npos) return chunks;
    if (total > max_bytes) return std::unexpected(UnixStreamError::line_too_long());
  }
}

}  // namespace talvoren::support
