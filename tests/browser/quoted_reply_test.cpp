// The exchange's DEBUG line shows a reply the way every peer's text is shown:
// bounded, with no control character left raw.
#include <gtest/gtest.h>

#include "browser/client.hpp"
#include "common/scripted_daemon.hpp"
#include "common/test_util.hpp"
#include "support/log.hpp"
#include "support/peer_text.hpp"

namespace talvoren::browser {
namespace {

TEST(BrowserClientLog, ShowsAHugeReplyBoundedAndInert) {
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  const std::string snapshot = "\x7f\xc2\x9b" + std::string(1'000'000, 's');
  const std::string reply =
      R"({"id":"z","success":true,"data":{"snapshot":")" + snapshot + "\"}}\n";
  testing::ScriptedDaemon daemon(home.path() / ".camoufox-browser" / "default.sock", {{reply}});
  support::log::CaptureSink logs("debug");

  auto read = BrowserClient().send_command("snapshot");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  // What the caller gets is the reply as sent.
  EXPECT_EQ(read->data->at("snapshot"), snapshot);
  std::vector<std::string> lines;
  for (const auto& record : logs.records())
    if (record.message.starts_with("camoufox IPC ← ")) lines.push_back(record.message);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(
      R"(camoufox IPC ← DaemonResponse { id: "z", success: true, data: {"snapshot":"\u007f\u009bsss)"))
      << lines[0].substr(0, 120);
  EXPECT_LE(lines[0].size(), support::kMaxQuotedBytes + 100);
  // The note gives the size of the whole debug text.
  EXPECT_NE(lines[0].find("s… (10000"), std::string::npos) << lines[0].substr(4000);
}

}  // namespace
}  // namespace talvoren::browser
