// Reading a whole file into memory, with the operating system's error on
// failure (a directory, no permission, a missing file). Every file read this
// way is bounded: a huge or endless one (a device, a FIFO that keeps
// sending) fails rather than filling memory, and a FIFO nobody writes to
// neither blocks the opening nor holds the reader for ever. Safe from any
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace talvoren::support {

// Far above any configuration, skill or memory file, and low enough that a
// file without end cannot exhaust memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;
// How long a file that is not a regular one (a FIFO, a terminal) may keep the
// reader waiting for its next bytes, all waits together.
inline constexpr std::chrono::milliseconds kFileWaitLimit = std::chrono::seconds(10);

// The error of a read refused because the file holds more than its bound.
// It is its own value, not EFBIG, whose text ("File too large") reads as a
// disk fault and which a failed write keeps for itself.
std::error_code over_read_limit();
bool is_over_read_limit(const std::error_code& error);

// How a reader of one kind of file shows a failed read: a refusal at the
// bound names the bound ("file is larger than the 1 MiB limit for
// configuration files", `files` being "configuration files"), any other error
// is the operating system's text.
std::string read_error_text(const std::error_code& error, std::size_t max_bytes,
                            std::string_view files);

// The file's bytes as they are. More than `max_bytes` fails with
// `over_read_limit()`; waiting longer than `wait_limit` for bytes fails with
// `std::errc::timed_out`.
std::expected<std::string, std::error_code> read_whole_file(
    const std::filesystem::path& path, std::size_t max_bytes = kMaxFileBytes,
    std::chrono::milliseconds wait_limit = kFileWaitLimit);

// The file's bytes, which must be valid UTF-8; invalid text fails with
// `std::errc::illegal_byte_sequence`.
std::expected<std::string, std::error_code> read_utf8_file(const std::filesystem::path& path,
                                                           std::size_t max_bytes = kMaxFileBytes);

// The last `tail_bytes` bytes of the file (all of it when shorter), for a file
// that may grow without limit: a regular file is read through whole, which
// must be valid UTF-8, while only its tail is kept. The kept tail may begin
// inside a character. Any other file is bounded as `read_whole_file` is.
std::expected<std::string, std::error_code> read_utf8_file_tail(const std::filesystem::path& path,
                                                                std::size_t tail_bytes);

}  // namespace talvoren::support
