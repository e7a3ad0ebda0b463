// Whether a text a test got shows any of a secret: a run of bytes long
// enough to be a secret's part, taken from anywhere in the secret.
#pragma once

#include <cstddef>
#include <string_view>

#include "support/secrets.hpp"

namespace talvoren::testing {

// Whether `text` holds any `run` bytes in a row of `secret`.
inline bool shows_part_of(std::string_view text, std::string_view secret,
                          std::size_t run = support::kMinSecretLength) {
  for (std::size_t at = 0; at + run <= secret.size(); ++at)
    if (text.find(secret.substr(at, run)) != std::string_view::npos) return true;
  return false;
}

}  // namespace talvoren::testing
