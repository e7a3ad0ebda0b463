/*
 * Builds the default configuration directory beneath the home directory, and fails with a fixed
 * message when there is none.
 */
#include "core/config_dir.hpp"

#include "support/dirs.hpp"

namespace talvoren::core {

std::expected<std::filesystem::path, std::string> default_config_dir() {
  auto home = support::home_dir();
  if (!home) return std::unexpected(std::string("Cannot determine home directory"));
  return *home / ".config" / "talvoren";
}

}  // namespace talvoren::core
