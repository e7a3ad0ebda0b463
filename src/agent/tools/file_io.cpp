#include "agent/tools/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"
#include "support/text.hpp"

namespace talvoren::agent::tools {
namespace {

// Closes the descriptor when the scope ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a full disk on NFS) is reported.
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::unexpected<std::string> os_failure() { return std::unexpected(support::os_error_text(errno)); }

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_failure();
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!support::is_valid_utf8(content))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return content;
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view content) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_failure();
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd.release_and_close() != 0) return os_failure();
  return {};
}

}  // namespace talvoren::agent::tools
