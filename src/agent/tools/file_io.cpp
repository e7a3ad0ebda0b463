#include "agent/tools/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace talvoren::agent::tools {
namespace {

std::unexpected<std::string> os_failure() { return std::unexpected(support::os_error_text(errno)); }

// A NUL byte would cut the path short at the system call, so another file
// than the one named would be read or overwritten.
bool holds_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// Read at a time; room for a character cut at the end is added to it.
constexpr std::size_t kChunkBytes = 65536;

std::unexpected<std::string> invalid_utf8() {
  return std::unexpected(std::string("stream did not contain valid UTF-8"));
}

std::unexpected<std::string> too_large(std::size_t max_bytes) {
  return std::unexpected(fmt::format("file is larger than {} bytes", max_bytes));
}

// read_text_chunks, failing once more than `max_bytes` bytes have come: at
// once when the file says it is larger, or when it grows while being read.
std::expected<void, std::string> read_chunks(const std::filesystem::path& path,
                                             std::size_t max_bytes,
                                             const std::function<void(std::string_view)>& take) {
  if (holds_nul(path)) return std::unexpected(support::os_error_text(EINVAL));
  // Non-blocking so that opening a pipe without a writer does not wait.
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return os_failure();
  // A pipe, socket or device (the terminal, /dev/zero) may never end or may
  // swallow what the user types; only files (and directories, which fail
  // below with the system's own text) are read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure();
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return std::unexpected(std::string("not a regular file"));
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return too_large(max_bytes);
  // What was read past the last whole character stays at the front of the
  // buffer until the next read completes it.
  char buffer[kChunkBytes + 4];
  std::size_t carried = 0;
  std::uintmax_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer + carried, kChunkBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > max_bytes) return too_large(max_bytes);
    const std::string_view bytes(buffer, carried + static_cast<std::size_t>(n));
    const std::size_t complete = support::complete_prefix(bytes);
    if (!support::is_valid_utf8(bytes.substr(0, complete))) return invalid_utf8();
    if (complete > 0) take(bytes.substr(0, complete));
    carried = bytes.size() - complete;
    std::memmove(buffer, buffer + complete, carried);
  }
  if (carried > 0) return invalid_utf8();  // the file ends inside a character
  return {};
}

}  // namespace

std::expected<void, std::string> read_text_chunks(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& take) {
  return read_chunks(path, std::numeric_limits<std::size_t>::max(), take);
}

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes) {
  std::string content;
  auto read = read_chunks(path, max_bytes, [&](std::string_view chunk) { content += chunk; });
  if (!read) return std::unexpected(read.error());
  return content;
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view content) {
  if (holds_nul(path)) return std::unexpected(support::os_error_text(EINVAL));
  // Non-blocking so that a pipe without a reader fails at once instead of
  // waiting forever; the writes themselves block as usual.
  support::UniqueFd fd(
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
  if (fd.close_now() != 0) return os_failure();
  return {};
}

}  // namespace talvoren::agent::tools
