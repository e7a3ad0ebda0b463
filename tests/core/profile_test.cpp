/*
 * Checks that ConfigResolver builds its base and profiles directories by joining onto HOME, and
 * that building the resolver and reading these paths creates nothing on disk.
 */
#include <gtest/gtest.h>

#include "common/test_util.hpp"
#include "profile/config_resolver.hpp"

namespace talvoren::profile {
namespace {

TEST(ConfigResolverTest, PathsFollowHomeWithoutTouchingDisk) {
  testing::ScopedEnv home("HOME", "/nonexistent/h");
  const ConfigResolver resolver;
  EXPECT_EQ(resolver.base_dir(), "/nonexistent/h/.talvoren");
  EXPECT_EQ(resolver.profiles_dir(), "/nonexistent/h/.talvoren/profiles");
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/h"));
}

}  // namespace
}  // namespace talvoren::profile
