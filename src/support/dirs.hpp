// The user's home and configuration directories.
#pragma once

#include <filesystem>
#include <optional>

namespace talvoren::support {

// `HOME` when set and non-empty, else the user database's entry.
std::optional<std::filesystem::path> home_dir();
// `XDG_CONFIG_HOME` when it holds an absolute path, else `<home>/.config`.
std::optional<std::filesystem::path> config_dir();

}  // namespace talvoren::support
