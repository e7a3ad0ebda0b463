// Which configuration keys hold credentials, so that a value under one is
// never shown where the file is quoted back (a reading failure's frame).
// Pure function; safe from any thread.
#pragma once

#include <string_view>

namespace talvoren::core {

// `api_key`, `bot_token`, `token`, `secret`, `password`, or a key ending in
// `_key`, `_token`, `_secret` or `_password`, in any letter case.
bool is_credential_key(std::string_view key);

}  // namespace talvoren::core
