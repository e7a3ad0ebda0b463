// `profiles`: lists the profile directories under `~/.talvoren/profiles`.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cli/handlers.hpp"
#include "profile/config_resolver.hpp"
#include "support/os_error.hpp"
#include "support/terminal_text.hpp"
#include "support/text.hpp"

namespace talvoren::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNone = "No profiles found. Use 'talvoren init' to create one.\n";

}  // namespace

CommandResult cmd_profiles() {
  const fs::path dir = profile::ConfigResolver().profiles_dir();
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) {
    fmt::print("{}", kNone);
    return {};
  }

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(CommandError{support::os_error_text(ec), {}});
  std::vector<std::string> names;
  // An entry that cannot be read ends in an error from `increment`, which
  // leaves the iterator at the end: the rest are skipped, not reported.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    names.push_back(support::lossy_utf8(it->path().filename().native()));
  }

  std::sort(names.begin(), names.end());
  if (names.empty()) {
    fmt::print("{}", kNone);
    return {};
  }
  std::string out = "Available profiles:\n";
  // A folder's name can hold any byte but '/': none may reach the terminal as control.
  for (const auto& name : names)
    out += fmt::format("  - {}\n", support::strip_terminal_controls(name));
  fmt::print("{}", out);
  std::fflush(stdout);
  return {};
}

}  // namespace talvoren::cli
