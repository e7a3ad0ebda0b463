// Whole-file reads and writes for the file tools, with failures as the error
// texts the model sees ("No such file or directory (os error 2)"). Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvoren::agent::tools {

// The file's contents, which must be valid UTF-8. Pipes, sockets and devices
// are refused with "not a regular file".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);
// Creates or truncates the file and writes `content` to it.
std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view content);

}  // namespace talvoren::agent::tools
