// Where the program's per-user directory and its profiles directory lie.
// Only computes paths; creates, reads and checks nothing.
#pragma once

#include <filesystem>

namespace talvoren::profile {

class ConfigResolver {
 public:
  // `<home>/.talvoren`, with "/root" standing in for an unknown home.
  ConfigResolver();

  const std::filesystem::path& base_dir() const { return base_dir_; }
  std::filesystem::path profiles_dir() const { return base_dir_ / "profiles"; }

 private:
  std::filesystem::path base_dir_;
};

}  // namespace talvoren::profile
