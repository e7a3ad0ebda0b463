// The gateway's allow-lists of user names and chat ids. Absent lists allow
// everyone: the program gives the runner none, tests give it both.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::gateway {

struct AccessControl {
  std::optional<std::vector<std::string>> allowed_users;
  std::optional<std::vector<std::string>> allowed_channels;

  // Names match ignoring ASCII case only; an empty list allows nobody.
  bool check_user(std::string_view user_name) const;
  // Chat ids match byte for byte.
  bool check_channel(std::string_view chat_id) const;
};

}  // namespace talvoren::gateway
