// Reading a whole file into memory, with the operating system's error on
// failure (a directory, no permission, a missing file). Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace talvoren::support {

// The file's bytes as they are.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The file's bytes, which must be valid UTF-8; invalid text fails with
// `std::errc::illegal_byte_sequence`.
std::expected<std::string, std::error_code> read_utf8_file(const std::filesystem::path& path);

}  // namespace talvoren::support
