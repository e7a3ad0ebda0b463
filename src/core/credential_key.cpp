/*
 * Lowercases ASCII letters of the key, then matches five exact names or four suffixes; for example
 * `GitHub_Token` becomes `github_token` and matches `_token`.
 */
#include "core/credential_key.hpp"

#include <array>
#include <string>

namespace talvoren::core {

bool is_credential_key(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) {
    // Only A to Z are folded; other bytes pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::array<std::string_view, 5> kNames{"api_key", "bot_token", "token", "secret",
                                                   "password"};
  constexpr std::array<std::string_view, 4> kEndings{"_key", "_token", "_secret", "_password"};
  for (auto name : kNames) {
    if (lower == name) return true;
  }
  for (auto ending : kEndings) {
    if (lower.ends_with(ending)) return true;
  }
  return false;
}

}  // namespace talvoren::core
