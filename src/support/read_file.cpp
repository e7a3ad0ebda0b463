/*
 * Each reader here runs on `read_blocks`, which opens the file non-blocking, reads it in blocks of
 * up to 64 KiB, and gives up past a byte bound or once an overall wait deadline has run out.
 * `read_whole_file` appends every block, and `read_utf8_file` checks the result afterwards.
 * `read_utf8_file_tail` instead checks UTF-8 block by block, carrying a split character over to
 * the next block, and keeps only a trimmed tail. A refusal at the bound uses a private error
 * category, so `is_over_read_limit` tells it apart from any OS error by category alone.
 */
#include "support/read_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>

#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace talvoren::support {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlockBytes = 65536;

std::error_code last_error() { return {errno, std::system_category()}; }

class ReadLimitCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "read limit"; }
  std::string message(int) const override { return "file is larger than the read limit"; }
};

const ReadLimitCategory& read_limit_category() {
  // One static instance, because error codes compare their categories by address.
  static const ReadLimitCategory category;
  return category;
}

// Picks the largest unit that divides evenly: 1048576 gives "1 MiB", 2048 gives "2 KiB", and 1536
// gives "1536 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  if (bytes >= kKiB && bytes % kKiB == 0) return fmt::format("{} KiB", bytes / kKiB);
  return fmt::format("{} bytes", bytes);
}

// Hands the file's bytes to `take` block by block, at most `max_bytes` in all
// (more fails with `over_read_limit()`; one byte past the bound is enough to
// know), and waits at most `wait_limit` in all for bytes that are slow to come.
std::expected<void, std::error_code> read_blocks(
    const std::filesystem::path& path, std::size_t max_bytes, std::chrono::milliseconds wait_limit,
    const std::function<std::expected<void, std::error_code>(std::string_view)>& take) {
  // Non-blocking, so that opening a FIFO without a writer returns at once
  // (it then reads as empty) and a silent one cannot hold a read.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return std::unexpected(last_error());
  const auto deadline = Clock::now() + wait_limit;
  std::size_t total = 0;
  char buffer[kBlockBytes];
  for (;;) {
    // Near the bound, one byte more than is left is asked for, so that an overflow shows up. With
    // max_bytes 10 and nothing read yet, room is 11, and a read of 11 bytes fails. Since left is
    // below the buffer size here, left + 1 cannot overflow.
    const std::size_t left = max_bytes - total;
    const std::size_t room = left < sizeof buffer ? left + 1 : sizeof buffer;
    const ssize_t got = ::read(file.get(), buffer, room);
    // End of file; a FIFO with no writer also lands here.
    if (got == 0) return {};
    if (got > 0) {
      const auto length = static_cast<std::size_t>(got);
      if (length > left) return std::unexpected(over_read_limit());
      total += length;
      if (auto taken = take(std::string_view(buffer, length)); !taken) return taken;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(last_error());
    // Rounded up, so that a fraction of a millisecond left still polls for 1 ms rather than timing
    // out early. The deadline is shared by every wait of the read.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (wait.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
    pollfd ready{.fd = file.get(), .events = POLLIN, .revents = 0};
    // Whatever poll reports, the loop goes back to read, and the read result decides what happens
    // next.
    if (::poll(&ready, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR)
      return std::unexpected(last_error());
  }
}

std::error_code invalid_utf8() { return std::make_error_code(std::errc::illegal_byte_sequence); }

}  // namespace

std::error_code over_read_limit() { return {1, read_limit_category()}; }

bool is_over_read_limit(const std::error_code& error) {
  return error.category() == read_limit_category();
}

std::string read_error_text(const std::error_code& error, std::size_t max_bytes,
                            std::string_view files) {
  if (!is_over_read_limit(error)) return os_error_text(error);
  return fmt::format("file is larger than the {} limit for {}", size_text(max_bytes), files);
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                            std::size_t max_bytes,
                                                            std::chrono::milliseconds wait_limit) {
  std::string content;
  auto read = read_blocks(path, max_bytes, wait_limit,
                          [&](std::string_view block) -> std::expected<void, std::error_code> {
                            content.append(block);
                            return {};
                          });
  // On failure, whatever was already appended is dropped.
  if (!read) return std::unexpected(read.error());
  return content;
}

std::expected<std::string, std::error_code> read_utf8_file(const std::filesystem::path& path,
                                                           std::size_t max_bytes) {
  auto content = read_whole_file(path, max_bytes);
  if (content && !is_valid_utf8(*content)) return std::unexpected(invalid_utf8());
  return content;
}

std::expected<std::string, std::error_code> read_utf8_file_tail(const std::filesystem::path& path,
                                                                std::size_t tail_bytes) {
  // A regular file ends however long it is; anything else gets the usual bound.
  struct stat status {};
  // A failed stat counts as not regular, so the file gets the bounded read.
  const bool regular = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  std::string kept;
  std::string unchecked;  // the start of a character the next block completes
  auto read = read_blocks(path, regular ? SIZE_MAX : kMaxFileBytes, kFileWaitLimit,
                          [&](std::string_view block) -> std::expected<void, std::error_code> {
                            unchecked.append(block);
                            // Only the bytes up to the complete prefix are checked and kept; the
                            // remaining bytes wait for the next block.
                            const std::size_t checked = complete_prefix(unchecked);
                            if (!is_valid_utf8(std::string_view(unchecked).substr(0, checked)))
                              return std::unexpected(invalid_utf8());
                            kept.append(unchecked, 0, checked);
                            unchecked.erase(0, checked);
                            // Dropped in large steps, so that each byte is moved only a few times.
                            if (kept.size() > 2 * tail_bytes + kBlockBytes)
                              kept.erase(0, kept.size() - tail_bytes);
                            return {};
                          });
  if (!read) return std::unexpected(read.error());
  // Bytes still waiting at the end of the file form an unfinished character.
  if (!unchecked.empty()) return std::unexpected(invalid_utf8());
  // The final trim to exactly tail_bytes, since the trim inside the loop lets kept grow larger.
  if (kept.size() > tail_bytes) kept.erase(0, kept.size() - tail_bytes);
  return kept;
}

}  // namespace talvoren::support
