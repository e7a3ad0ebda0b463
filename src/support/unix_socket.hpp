// A Unix-domain stream socket client with deadlines on every step.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "support/mapped_text.hpp"

namespace talvoren::support {

// The error texts of a passed deadline and of a line past its bound.
inline constexpr std::string_view kTimedOut = "timed out";
inline constexpr std::string_view kLineTooLong = "line too long";

// Why a step on a Unix stream failed, and the text that says so.
class UnixStreamError {
 public:
  enum class Kind {
    Timeout,      // `kTimedOut`
    LineTooLong,  // `kLineTooLong`
    Os,           // the OS error text, e.g. "Connection refused (os error 111)"
  };
  static UnixStreamError timed_out() { return {Kind::Timeout, std::string(kTimedOut)}; }
  static UnixStreamError line_too_long() { return {Kind::LineTooLong, std::string(kLineTooLong)}; }
  static UnixStreamError os(int error);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  UnixStreamError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};
// Far above any real reply (a page snapshot is a few megabytes at most), and
// low enough that a peer that never ends its line cannot exhaust memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

// The smallest chunk a line is read in. A character cut short at the end of
// a chunk moves on to the next one, at most three bytes of it: with four, the
// next chunk still has room to read into.
inline constexpr std::size_t kMinLineChunkBytes = 4;

// The longest path a Unix socket can be reached at: `sun_path` less its NUL.
inline constexpr std::size_t kMaxSocketPathLength = 107;

class UnixStream {
 public:
  UnixStream() = default;
  explicit UnixStream(int fd) : fd_(fd) {}
  UnixStream(UnixStream&& other) noexcept;
  UnixStream& operator=(UnixStream&& other) noexcept;
  ~UnixStream();

  // Errors are OS errors, or a time-out when the deadline passed.
  static std::expected<UnixStream, UnixStreamError> connect(const std::filesystem::path& path,
                                                            std::chrono::milliseconds timeout);
  std::expected<void, UnixStreamError> write_all(std::string_view bytes,
                                                 std::chrono::milliseconds timeout);
  // Half-closes the writing side.
  std::expected<void, UnixStreamError> shutdown_write();
  // Reads up to and including the first '\n' (or to end of stream), all of it
  // within `timeout`, in chunks of at most `chunk_bytes` bytes (at least
  // `kMinLineChunkBytes`), so that a reader can let go of each chunk once it
  // has passed it. The line keeps its '\n' when there was one; no chunks at
  // end of stream. Every chunk but the last ends on a whole UTF-8 character
  // where the bytes allow it, so that each can be checked and trimmed on its
  // own. A line of more than `max_bytes` bytes before its '\n' fails as
  // `LineTooLong`; `SIZE_MAX` bounds nothing.
  std::expected<std::deque<MappedText>, UnixStreamError> read_line_chunks(
      std::chrono::milliseconds timeout, std::size_t chunk_bytes,
      std::size_t max_bytes = kMaxLineBytes);

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace talvoren::support
