// Reads and writes of text files for the file tools, with failures as the
// error texts the model sees ("No such file or directory (os error 2)").
// Any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace talvoren::agent::tools {

// Hands the file's contents, which must be valid UTF-8, to `take` in chunks
// that each end on a character boundary, so that a file of any size is read
// through a fixed buffer. Pipes, sockets and devices are refused with "not a
// regular file". An invalid byte may be found after some chunks were taken,
// so a caller keeps nothing of a failed read.
std::expected<void, std::string> read_text_chunks(
    const std::filesystem::path& path, const std::function<void(std::string_view)>& take);
// The file's contents, as read_text_chunks reads them. A file of more than
// `max_bytes` bytes fails with "file is larger than {max_bytes} bytes".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::size_t max_bytes);
// Creates or truncates the file and writes `content` to it.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view content);

}  // namespace talvoren::agent::tools
