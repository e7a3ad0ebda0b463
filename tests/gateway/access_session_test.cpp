/*
 * Checks AccessControl's allow lists and the fields of a freshly created GatewaySession. A default
 * AccessControl admits everyone, while explicitly empty lists admit no one. User names match
 * without regard to ASCII case, and channel ids must match exactly. Session ids must be distinct,
 * standard version-4 UUID strings.
 */
#include <gtest/gtest.h>

#include <set>

#include "gateway/access_control.hpp"
#include "gateway/gateway_session.hpp"

namespace talvoren::gateway {
namespace {

TEST(AccessControl, ListsAllowAsTheySay) {
  const AccessControl open;
  EXPECT_TRUE(open.check_user("anyone"));
  EXPECT_TRUE(open.check_channel("42"));

  // Passing empty lists differs from default construction: nothing is allowed.
  AccessControl closed{std::vector<std::string>{}, std::vector<std::string>{}};
  EXPECT_FALSE(closed.check_user("anyone"));
  EXPECT_FALSE(closed.check_channel("42"));

  const AccessControl lists{std::vector<std::string>{"Alice", "Zoë"},
                            std::vector<std::string>{"-100"}};
  EXPECT_TRUE(lists.check_user("aLICE"));
  // The whole name must match; a prefix of an allowed name is refused.
  EXPECT_FALSE(lists.check_user("Alic"));
  EXPECT_TRUE(lists.check_user("ZOë"));
  EXPECT_FALSE(lists.check_user("ZOË"));  // only ASCII letters fold
  EXPECT_TRUE(lists.check_channel("-100"));
  // Channel ids must match exactly, with no case folding and no prefix match.
  EXPECT_FALSE(lists.check_channel("-1000"));
}

// In the 36-character UUID text, index 14 holds the version digit and index 19 the variant digit.
// Fifty ids that are all distinct show that the ids vary between records.
TEST(GatewaySession, FreshRecordsHaveVersionFourIds) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    const GatewaySession session = GatewaySession::create({"telegram", "7"});
    EXPECT_EQ(session.source.platform, "telegram");
    EXPECT_EQ(session.message_count, 0u);
    EXPECT_TRUE(session.active);
    EXPECT_LE(session.created_at, session.last_active);
    const std::string text = to_string(session.id);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
    ids.insert(text);
  }
  EXPECT_EQ(ids.size(), 50u);
}

}  // namespace
}  // namespace talvoren::gateway
