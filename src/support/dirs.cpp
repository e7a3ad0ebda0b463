/*
 * Finds the home directory from HOME, or else from the password database entry for the real user
 * id. The configuration directory is derived from XDG_CONFIG_HOME or from that home directory.
 */
#include "support/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace talvoren::support {
namespace {

std::optional<std::filesystem::path> home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, and 16384 bytes are used then. The loop
  // doubles the buffer on each ERANGE, for example from 16384 to 32768.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
    buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_dir || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home);
  return home_from_user_database();
}

std::optional<std::filesystem::path> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

}  // namespace talvoren::support
