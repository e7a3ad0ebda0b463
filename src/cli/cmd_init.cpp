// `init`: writes the default configuration file into the default
// configuration directory, unless a file is already there.
#include <sys/stat.h>

#include <filesystem>

#include "cli/handlers.hpp"
#include "core/config_dir.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "tui/config_file.hpp"

namespace talvoren::cli {
namespace {

namespace fs = std::filesystem;
namespace log = support::log;

constexpr std::string_view kTarget = "talvoren";

// Written trimmed: the file starts with "[agent]" and has no final line end.
constexpr std::string_view kDefaultConfig = R"(
[agent]
name = "talvoren"
model = "gpt-4o"
max_tokens = 4096
temperature = 0.7
system_prompt = "You are TalVoren, an AI Agent Platform."

[providers]
default = "openai"

[providers.openai]
api_key = "sk-your-api-key-here"
model = "gpt-4o"

[platform]
default = "cli"

[memory]
backend = "local"
)";

std::string_view default_config_text() { return support::trim(kDefaultConfig); }

}  // namespace

CommandResult cmd_init() {
  auto dir = core::default_config_dir();
  if (!dir) return std::unexpected(CommandError{dir.error(), {}});
  log::info(kTarget, "Initializing config in {}", support::lossy_utf8(dir->native()));

  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(CommandError{support::os_error_text(ec), {}});

  const fs::path path = *dir / "config.toml";
  const std::string shown = support::lossy_utf8(path.native());
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    log::warn(kTarget, "Config already exists at {}", shown);
    return {};
  }
  // The file is where the user puts API keys: private from its first byte.
  if (auto written = tui::replace_file_privately(path, default_config_text()); !written)
    return std::unexpected(CommandError{written.error(), {}});
  log::info(kTarget, "Created default config at {}", shown);
  return {};
}

}  // namespace talvoren::cli
