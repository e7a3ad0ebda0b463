#include "support/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/text.hpp"

namespace talvoren::support {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

std::expected<std::string, std::error_code> read_utf8_file(const std::filesystem::path& path) {
  auto content = read_whole_file(path);
  if (content && !is_valid_utf8(*content))
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return content;
}

}  // namespace talvoren::support
