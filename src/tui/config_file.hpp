// The configuration file that the wizards write: where it lives, how a text
// becomes a TOML string, and replacing the file safely. The file holds API
// keys and bot tokens, so it is only ever replaced whole by a private file.
// Synchronous; reads the environment, so call it from the command's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace talvoren::tui {

// base/".config"/"talvoren", the base being the home directory, or "." when
// there is none (the path then stays relative).
std::filesystem::path config_directory();
// config_directory()/"config.toml".
std::filesystem::path config_file_path();

// `text` as a TOML basic string: between double quotes, with escapes for
// quotes, backslashes and control characters.
std::string toml_quoted(std::string_view text);

// Replaces the file at `path` (after following symbolic links, so a linked
// file stays linked) by a new file of mode 0600 holding `text`: written to a
// temporary file in the same directory, then renamed over it. On failure the
// temporary file is removed and the old file stays as it was; the error is
// the operating system's message.
std::expected<void, std::string> replace_file_privately(const std::filesystem::path& path,
                                                        std::string_view text);

}  // namespace talvoren::tui
