// Where the configuration lives by default.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace talvoren::core {

// `<home>/.config/talvoren`, or the error "Cannot determine home directory".
std::expected<std::filesystem::path, std::string> default_config_dir();

}  // namespace talvoren::core
