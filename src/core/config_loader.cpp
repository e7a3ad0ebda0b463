/*
 * Searches three places for the configuration, in a fixed order. First come two TOML candidates,
 * one under the home directory's `.config` and one under the platform configuration directory.
 * After them comes a YAML file under `~/.talvoren`. Each file is read with a size bound and a
 * UTF-8 check before it is parsed. A TOML file is parsed as the flat or the sectioned form
 * according to `is_flat_form`, and every successful path ends in `to_agent_config`. A candidate
 * that is missing is skipped, one that fails is logged as a warning, and the defaults are returned
 * only when no candidate yields a configuration.
 */
#include "core/config_loader.hpp"

#include <optional>

#include "core/config_convert.hpp"
#include "core/config_records.hpp"
#include "core/flat_config.hpp"
#include "support/dirs.hpp"
#include "support/log.hpp"
#include "support/read_file.hpp"
#include "support/text.hpp"

namespace talvoren::core {
namespace {

namespace fs = std::filesystem;
namespace log = support::log;

constexpr std::string_view kTarget = "talvoren";

// A lossy conversion keeps a path that is not UTF-8 printable in log lines.
std::string shown(const fs::path& path) { return support::lossy_utf8(path.native()); }

// The whole file as UTF-8 text, or the I/O error's text.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  // Files over kMaxConfigFileBytes come back as an error from the read itself, before any parse.
  auto text = support::read_whole_file(path, kMaxConfigFileBytes);
  if (!text) return std::unexpected(config_read_error_text(text.error()));
  if (!support::is_valid_utf8(*text)) {
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

// The error-code overload turns an entry whose status cannot be read into "absent" instead of an
// exception.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// `which` 1 gives `<home>/.config/talvoren/config.toml`, and any other value gives
// `<config_dir>/talvoren/config.toml`. No directory means no candidate.
std::optional<fs::path> toml_candidate(int which) {
  auto dir = which == 1 ? support::home_dir().transform([](fs::path p) { return p / ".config"; })
                        : support::config_dir();
  if (!dir) return std::nullopt;
  return *dir / "talvoren" / "config.toml";
}

}  // namespace

std::string config_read_error_text(const std::error_code& error) {
  return support::read_error_text(error, kMaxConfigFileBytes, "configuration files");
}

std::expected<AgentConfig, std::string> load_and_convert_config(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  // The flat `[provider]` form is recognised from the text first; anything else goes to the
  // sectioned reader.
  if (!is_flat_form(*text)) {
    auto config = TalvorenConfig::from_toml_str(*text);
    if (!config) return std::unexpected(config.error());
    log::info(kTarget, "Loaded config from {}", shown(path));
    return to_agent_config(std::move(*config));
  }
  auto flat = FlatConfig::from_toml_str(*text);
  if (!flat) return std::unexpected(flat.error());
  log::info(kTarget, "Loaded config from {} (converted from flat [provider] format)", shown(path));
  return to_agent_config(flat->to_talvoren_config());
}

AgentConfig load_agent_config() {
  // The first candidate that exists and converts wins. One that exists but fails is warned about,
  // and the search continues with the next.
  for (int which : {1, 2}) {
    auto path = toml_candidate(which);
    if (!path || !entry_exists(*path)) continue;
    auto config = load_and_convert_config(*path);
    if (config) return std::move(*config);
    log::warn(kTarget, "Failed to parse {}: {}", shown(*path), config.error());
  }

  // The YAML file is consulted only after both TOML candidates; a read failure and a parse failure
  // each get their own warning.
  if (auto home = support::home_dir()) {
    const auto path = *home / ".talvoren" / "config.yaml";
    if (entry_exists(path)) {
      auto text = read_text(path);
      if (!text) {
        log::warn(kTarget, "Failed to read {}: {}", shown(path), text.error());
      } else if (auto config = TalvorenConfig::from_yaml_str(*text); !config) {
        log::warn(kTarget, "Failed to parse {}: {}", shown(path), config.error());
      } else {
        log::info(kTarget, "Loaded config from {}", shown(path));
        return to_agent_config(std::move(*config));
      }
    }
  }

  log::warn(kTarget, "No config file found; using default configuration (API keys will be empty)");
  return AgentConfig{};
}

}  // namespace talvoren::core
