#include "agent/tools/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

// A NUL byte would cut the path short at the system call, so another file
// than the one named would be read or overwritten.
bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(support::os_error_text(EINVAL));
  // Non-blocking so that opening a pipe without a writer does not wait.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return os_failure();
  // A pipe, socket or device (the terminal, /dev/zero) may never end or may
  // swallow what the user types; only files (and directories, which fail
  // below with the system's own text) are read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure();
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return std::unexpected(std::string("not a regular file"));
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
  if (holds_nul(path)) return std::unexpected(support::os_error_text(EINVAL));
  // Non-blocking so that a pipe without a reader fails at once instead of
  // waiting forever; the writes themselves block as usual.
  FileDescriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (fd.get() < 0) return os_failure();
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure();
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
