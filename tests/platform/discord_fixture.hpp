// What the Discord adapter's tests share: builders of the API's JSON, and a
// fixture that makes adapters against one loopback stand-in, captures the
// log, and lets every polling thread end before the stand-in goes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/eventually.hpp"
#include "platform/discord.hpp"
#include "platform/fake_discord.hpp"
#include "platform/platform.hpp"
#include "support/log.hpp"

namespace talvoren::platform::discord_fixture {

using namespace std::chrono_literals;
using core::PlatformError;
using support::log::Level;
using testing::DiscordReply;
using testing::eventually;
using testing::FakeDiscord;

inline constexpr std::string_view kTarget = "talvoren_platform::discord";
inline constexpr const char* kNoChannels =
    "No guild channels discovered — Discord adapter will listen for no channels";
// Message the polling thread logs when it ends; `stop()` and `TearDown()` count it to know a
// thread is gone.
inline constexpr const char* kStopped = "Discord polling loop stopped";

// Builds an author object; `id` and `username` are spliced in unescaped, so they must hold no
// quote or backslash. The default gives user id "7" and name "ann".
inline std::string human(std::string id = "7", std::string username = "ann") {
  return R"({"id":")" + id + R"(","username":")" + username + R"("})";
}

// `id` and `channel` are spliced raw, so a bad id such as "" or "-106" reaches the adapter as
// written. `author` goes in as raw JSON, so callers can pass any object. Only `content` is
// escaped, through `nlohmann::json::dump`.
inline std::string message(const std::string& id, const std::string& content,
                           const std::string& author = human(),
                           const std::string& channel = "101") {
  return R"({"id":")" + id + R"(","channel_id":")" + channel + R"(","author":)" + author +
         R"(,"content":)" + nlohmann::json(content).dump() + "}";
}

inline std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  // The comma goes before every item but the first, which is known from `out` holding more than
  // "[". For example, {"a","b"} gives "[a,b]" and an empty vector gives "[]".
  for (const auto& item : items) out += (out.size() > 1 ? "," : "") + item;
  return out + "]";
}

// `type` is Discord's channel type as a bare number; every channel built in these tests uses 0, a
// guild text channel.
inline std::string channel(const std::string& id, const std::string& name, int type) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","type":)" + std::to_string(type) + "}";
}

inline std::string field(const support::log::Record& record, std::string_view name) {
  for (const auto& f : record.fields)
    if (f.name == name) return f.value;
  return "<none>";
}

// A port where nothing listens.
inline std::string dead_root() {
  // The server is started and destroyed inside the block, so the returned root names a loopback
  // port that was listening a moment before and is closed now.
  std::string root;
  {
    testing::LoopbackServer gone([](httplib::Server&) {});
    root = gone.url("/api/v10");
  }
  return root;
}

class DiscordAdapterTest : public ::testing::Test {
 protected:
  // Shutdown results are ignored because an adapter may already have been stopped by `stop()`. The
  // wait counts both ending messages against `starts_`, so adapters that were made but never
  // started are not waited for.
  void TearDown() override {
    // The polling threads are detached: let each end before the fake and
    // the log capture go away.
    for (auto& adapter : adapters_) (void)adapter->shutdown();
    EXPECT_TRUE(eventually(
        [&] { return count(kStopped) + count("Discord receiver channel closed") >= starts_; }));
  }

  // An empty `root` means the fake; a caller may pass another, such as `dead_root()`. The guild
  // defaults to 77.
  DiscordPlatform& make(std::optional<std::uint64_t> guild = 77, std::string root = "",
                        SkipReporter::Clock clock = nullptr) {
    DiscordOptions options{root.empty() ? fake.root() : root, 10ms, 5s};
    // The callback runs on the polling thread and holds its own copy of the `shared_ptr`, so the
    // counter outlives the fixture's members if a cycle ends late.
    options.on_cycle_end = [cycles = cycles_] { ++*cycles; };
    options.clock = std::move(clock);
    // Each adapter lives behind a `unique_ptr`, so the returned reference stays valid when a later
    // `make()` reallocates the vector.
    adapters_.push_back(std::make_unique<DiscordPlatform>("tok", guild, std::move(options)));
    return *adapters_.back();
  }
  // Cycles the polling threads have ended so far.
  std::size_t cycles() const { return *cycles_; }
  // Waits until the polling threads have ended `count` more cycles: what a
  // cycle would do has then been done.
  void wait_for_cycles(std::size_t count) {
    // Counting from the current total means cycles that ended before the call do not count toward
    // `count`.
    const std::size_t before = *cycles_;
    ASSERT_TRUE(eventually([&] { return *cycles_ >= before + count; }));
  }
  IncomingReceiver start(DiscordPlatform& adapter) {
    // Counted before `start()`, so `TearDown()` expects one ending message for every start
    // attempted.
    ++starts_;
    auto receiver = adapter.start();
    EXPECT_TRUE(receiver.has_value());
    return std::move(*receiver);
  }
  void stop(DiscordPlatform& adapter) {
    // Taken before shutdown, so the wait passes only on a stop line written after this call.
    const std::size_t before = count(kStopped);
    ASSERT_TRUE(adapter.shutdown().has_value());
    ASSERT_TRUE(eventually([&] { return count(kStopped) > before; }));
  }

  // Matches target and message exactly and returns whole records, so callers can check level and
  // fields.
  std::vector<support::log::Record> lines(std::string_view text) const {
    std::vector<support::log::Record> out;
    for (auto& record : logs.records())
      if (record.target == kTarget && record.message == text) out.push_back(record);
    return out;
  }
  std::size_t count(std::string_view text) const { return lines(text).size(); }
  std::vector<std::string> discord_messages() const {
    std::vector<std::string> out;
    for (auto& record : logs.records())
      if (record.target == kTarget) out.push_back(record.message);
    return out;
  }
  // The adapter's lines after the first `before` of them.
  std::vector<std::string> discord_messages_since(std::size_t before) const {
    auto all = discord_messages();
    // `before` is clamped to the size, so a count past the end yields an empty vector instead of
    // erasing out of range.
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())));
    return all;
  }

  static IncomingMessage receive(IncomingReceiver& receiver) {
    // On a timeout or closed receiver the expectation fails, and a default message comes back so
    // the test can go on to report its other mismatches.
    auto [status, item] = receiver.recv_for(10s);
    EXPECT_EQ(status, support::RecvStatus::Item);
    return item.value_or(IncomingMessage{});
  }

  // Declared before `fake`, with `adapters_` declared after both, so on destruction the adapters
  // go first, then the fake, then the log capture. "trace" keeps debug lines such as the
  // per-channel skip records.
  support::log::CaptureSink logs{"trace"};
  FakeDiscord fake;

 private:
  std::vector<std::unique_ptr<DiscordPlatform>> adapters_;
  std::size_t starts_ = 0;
  // Shared so that each adapter's `on_cycle_end` callback can keep it alive on its own.
  std::shared_ptr<std::atomic<std::size_t>> cycles_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace talvoren::platform::discord_fixture
