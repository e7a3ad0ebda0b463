/*
 * Implements the gateway's allow-lists: an absent list admits everyone and a present but empty one
 * admits no one. A user name matches an entry regardless of ASCII case, while a chat id must match
 * an entry exactly.
 */
#include "gateway/access_control.hpp"

#include <algorithm>

namespace talvoren::gateway {
namespace {

// Only A to Z are folded, so any other byte must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace

bool AccessControl::check_user(std::string_view user_name) const {
  if (!allowed_users) return true;
  return std::ranges::any_of(*allowed_users, [&](const std::string& allowed) {
    return equals_ascii_case_insensitive(allowed, user_name);
  });
}

bool AccessControl::check_channel(std::string_view chat_id) const {
  if (!allowed_channels) return true;
  return std::ranges::find(*allowed_channels, chat_id) != allowed_channels->end();
}

}  // namespace talvoren::gateway
