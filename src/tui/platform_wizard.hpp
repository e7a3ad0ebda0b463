// The platform wizard: asks for a Telegram bot token and a Discord bot token
// with an optional guild id, and adds them as `[platform]` tables to the
// configuration file. Synchronous, on the caller's thread (the `platform`
// command's).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvoren::tui {

struct PlatformConfig {
  std::optional<std::string> telegram_token;      // trimmed
  std::optional<std::string> discord_token;       // trimmed
  std::optional<std::uint64_t> discord_guild_id;  // only with `discord_token`
};

// A result (the tables were written), nothing when the user declined to
// save, or the display text of a failure to read or write the file.
using PlatformOutcome = std::expected<std::optional<PlatformConfig>, std::string>;
PlatformOutcome run_platform_wizard();

// "(empty)"; up to 12 bytes: the first 4 and "..."; longer: the first 8,
// "..." and the last 4. Cuts move to character boundaries inside their part.
std::string mask_token(std::string_view token);

// A guild id as typed: an unsigned decimal (optional "+") that a TOML
// integer can hold; nothing otherwise.
std::optional<std::uint64_t> parse_guild_id(std::string_view answer);

// The tables for `config`, led by a line end; `with_header` adds the
// `[platform]` header itself.
std::string platform_block(const PlatformConfig& config, bool with_header);

// `existing` (a configuration file's text) with the tables of `config` added:
// the text trimmed, and the block after it. A `[platform]` header already
// there is not repeated; a `[platform.telegram]` or `[platform.discord]`
// table already there (its header down to the next header) is dropped only
// when `config` sets that platform. Everything else is kept byte for byte.
// Fails, saying why, when the result is not valid TOML though `existing` was.
std::expected<std::string, std::string> add_platform_tables(std::string_view existing,
                                                            const PlatformConfig& config);

// Adds the tables to config_file_path() (creating the directory and the file
// as needed); returns the file's path.
std::expected<std::filesystem::path, std::string> write_platform_config(
    const PlatformConfig& config);

}  // namespace talvoren::tui
