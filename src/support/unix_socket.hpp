// A Unix-domain stream socket client with deadlines on every step.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvoren::support {

class UnixStream {
 public:
  UnixStream() = default;
  explicit UnixStream(int fd) : fd_(fd) {}
  UnixStream(UnixStream&& other) noexcept;
  UnixStream& operator=(UnixStream&& other) noexcept;
  ~UnixStream();

  // Errors are OS error texts ("Connection refused (os error 111)"), or
  // "timed out" when the deadline passed.
  static std::expected<UnixStream, std::string> connect(const std::filesystem::path& path,
                                                        std::chrono::milliseconds timeout);
  std::expected<void, std::string> write_all(std::string_view bytes,
                                             std::chrono::milliseconds timeout);
  // Half-closes the writing side.
  std::expected<void, std::string> shutdown_write();
  // Reads up to and including the first '\n' (or to end of stream). The line
  // is returned with its '\n' when there was one; empty at end of stream.
  std::expected<std::string, std::string> read_line(std::chrono::milliseconds timeout);

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace talvoren::support
