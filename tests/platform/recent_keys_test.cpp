// The memory of keys already reported keeps only the latest few.
#include "platform/recent_keys.hpp"

#include <gtest/gtest.h>

namespace talvoren::platform {
namespace {

TEST(RecentKeys, AKeyIsNewUntilSeenAndAgainOnceForgotten) {
  RecentKeys keys(2);
  EXPECT_TRUE(keys.first_time("a"));
  EXPECT_TRUE(keys.first_time("b"));
  EXPECT_FALSE(keys.first_time("a"));
  EXPECT_FALSE(keys.first_time("b"));
  EXPECT_TRUE(keys.first_time("c"));  // "a" is forgotten
  EXPECT_FALSE(keys.first_time("b"));
  EXPECT_TRUE(keys.first_time("a"));
  EXPECT_FALSE(keys.first_time("c"));
}

}  // namespace
}  // namespace talvoren::platform
