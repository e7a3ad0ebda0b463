// Finding and loading the user's configuration file: three fixed places, the
// first usable file wins, and the defaults stand in when none is usable.
// Logs under the target "talvoren". Reads the environment, so call it from
// the command's own thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/agent_config.hpp"

namespace talvoren::core {

// The largest configuration file read, in bytes. A real one is a few KiB,
// and the TOML library spends far more than the text's size on a huge one,
// so a larger file is refused before it is parsed.
inline constexpr std::size_t kMaxConfigFileBytes = std::size_t{1} << 20;

// A failed read of a configuration file as users see it: the operating
// system's text, or the bound above named for a file over it.
std::string config_read_error_text(const std::error_code& error);

// Never fails: every problem is logged and the search goes on.
AgentConfig load_agent_config();

// Reads one TOML file, sectioned or flat; the error is its display text.
std::expected<AgentConfig, std::string> load_and_convert_config(const std::filesystem::path& path);

}  // namespace talvoren::core
