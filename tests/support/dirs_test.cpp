#include "support/dirs.hpp"

#include <gtest/gtest.h>

#include "common/test_util.hpp"

namespace talvoren::support {
namespace {

using talvoren::testing::ScopedEnv;

TEST(DirsTest, HomeFromEnvironmentElseUserDatabase) {
  {
    ScopedEnv home("HOME", "/tmp/somewhere");
    EXPECT_EQ(home_dir(), std::filesystem::path("/tmp/somewhere"));
  }
  for (const auto& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    const auto found = home_dir();
    ASSERT_TRUE(found);  // the test user has a database entry
    EXPECT_FALSE(found->empty());
  }
}

TEST(DirsTest, ConfigDirHonoursOnlyAnAbsoluteXdgPath) {
  ScopedEnv home("HOME", "/h");
  struct Case {
    std::optional<std::string> xdg;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "/h/.config"},
      {"", "/h/.config"},
      {"relative/dir", "/h/.config"},
      {"/x/cfg", "/x/cfg"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(config_dir(), std::filesystem::path(c.expected)) << c.xdg.value_or("(unset)");
  }
}

}  // namespace
}  // namespace talvoren::support
