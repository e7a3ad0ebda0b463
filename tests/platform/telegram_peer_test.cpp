// A Bot API that does not keep to the rules cannot make the adapter answer an
// update twice, nor flood the log with warnings about updates it cannot read;
// the readable updates around them are answered all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/eventually.hpp"
#include "platform/fake_bot_api.hpp"
#include "platform/telegram.hpp"
#include "support/log.hpp"

namespace talvoren::platform {
namespace {

namespace log = support::log;
using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeBotApi;

constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();

TelegramOptions options_for(const std::string& root) {
  TelegramOptions options;
  options.api_root = root;
  options.long_poll = 0s;
  options.client_timeout = 5s;
  options.retry_pause = 100ms;
  options.poll_grace = 500ms;
  return options;
}

std::string envelope(const std::vector<std::string>& updates) {
  std::string body = R"({"ok":true,"result":[)";
  for (const auto& update : updates) body += (body.back() == '[' ? "" : ",") + update;
  return body + "]}";
}

// Stops the poller and returns the texts it delivered, in order.
std::vector<std::string> stop_and_drain(TelegramPlatform& adapter, IncomingReceiver& receiver) {
  EXPECT_TRUE(adapter.shutdown().has_value());
  std::vector<std::string> texts;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (true) {
    auto [status, message] = receiver.recv_until(deadline);
    if (status != support::RecvStatus::Item) {
      EXPECT_EQ(status, support::RecvStatus::Closed) << "the polling thread did not end";
      return texts;
    }
    texts.push_back(message->text);
  }
}

std::vector<std::string> telegram_warnings(const log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& record : sink.records())
    if (record.level == log::Level::Warn && record.target == "talvoren_platform::telegram")
      out.push_back(record.message);
  return out;
}

TEST(TelegramPeer, AnUpdateIsAnsweredOnceWhateverThePeerSendsAgain) {
  struct Case {
    const char* name;
    // The batches the peer answers with, poll by poll; after them the last
    // one again and again. Empty: the peer follows the offset rule.
    std::vector<std::vector<std::string>> batches;
    std::vector<std::string> delivered;
    std::string last_offset;
  };
  const auto text = [](std::int64_t id, const char* words) {
    return R"({"update_id":)" + std::to_string(id) +
           R"(,"message":{"message_id":1,"chat":{"id":9,"type":"private"},"text":")" + words +
           R"("}})";
  };
  const Case cases[] = {
      // The offset cannot pass the top of the range, so the peer sends the
      // update there on every poll.
      {"the highest id there is", {}, {"top"}, std::to_string(kTop)},
      {"a peer that ignores the offset",
       {{text(5, "five"), text(7, "seven"), text(6, "six")}},
       {"five", "seven", "six"},
       "8"},
      {"old and new updates in one batch",
       {{text(5, "five"), text(7, "seven"), text(6, "six")},
        {text(6, "six"), text(8, "eight"), text(3, "three"), text(7, "seven")}},
       {"five", "seven", "six", "eight"},
       "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink sink;
    FakeBotApi api;
    if (c.batches.empty()) {
      api.add_update(kTop, text(kTop, "top"));
    } else {
      auto polls = std::make_shared<std::size_t>(0);
      api.answer_polls([polls, batches = c.batches](std::int64_t) {
        const auto& batch = batches[std::min((*polls)++, batches.size() - 1)];
        return std::optional<FakeBotApi::Reply>({200, envelope(batch)});
      });
    }
    TelegramPlatform adapter("t", options_for(api.root()));
    auto receiver = adapter.start();
    ASSERT_TRUE(receiver.has_value());
    // Each of these polls got the same updates again.
    ASSERT_TRUE(api.wait_for_count("getUpdates", 8));
    EXPECT_EQ(stop_and_drain(adapter, *receiver), c.delivered);
    EXPECT_EQ(api.requests("getUpdates").back().field("offset"), c.last_offset);
    EXPECT_TRUE(telegram_warnings(sink).empty());
  }
}

// Every poll is answered at once with `unreadable` updates that carry ids
// and then one readable update: batch b holds the ids from 1000b + 1.
class UnreadableBatches {
 public:
  UnreadableBatches(FakeBotApi& api, int unreadable) {
    api.answer_polls(
        [state = state_, unreadable](std::int64_t) -> std::optional<FakeBotApi::Reply> {
          if (state->served == state->allowed) return std::nullopt;
          const std::int64_t first = 1000 * state->served++;
          std::vector<std::string> updates;
          for (std::int64_t id = first + 1; id <= first + unreadable; ++id)
            updates.push_back(R"({"update_id":)" + std::to_string(id) + R"(,"message":5})");
          updates.push_back(FakeBotApi::text_update(first + unreadable + 1, 1, 9, "good"));
          return FakeBotApi::Reply{200, envelope(updates)};
        });
  }
  // Lets `count` more polls be answered with a batch, and waits for their
  // readable updates.
  void serve(int count, IncomingReceiver& receiver) {
    state_->allowed += count;
    for (int i = 0; i < count; ++i) {
      auto [status, message] = receiver.recv_for(20s);
      ASSERT_EQ(status, support::RecvStatus::Item);
      EXPECT_EQ(message->text, "good");
    }
  }

 private:
  struct State {
    std::atomic<int> allowed = 0;
    std::atomic<int> served = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::string skipping(std::int64_t id) {
  return "Skipping unreadable Telegram update " + std::to_string(id) +
         ": invalid type: integer `5`, expected struct TgMessage";
}
std::string skipped(std::size_t count) {
  return "Skipped " + std::to_string(count) + " more unreadable Telegram updates";
}

TEST(TelegramPeer, WarningsAboutUnreadableUpdatesAreBoundedPerBatchAndPerMinute) {
  log::CaptureSink sink;
  FakeBotApi api;
  UnreadableBatches batches(api, 100);
  auto minutes = std::make_shared<std::atomic<int>>(0);
  TelegramOptions options = options_for(api.root());
  const auto epoch = std::chrono::steady_clock::now();
  options.clock = [minutes, epoch] { return epoch + std::chrono::minutes(*minutes); };
  TelegramPlatform adapter("t", options);
  auto receiver = adapter.start();
  ASSERT_TRUE(receiver.has_value());

  // Within one minute: five batches of ten lines and a count line each fill
  // 55 of the 60 lines; the sixth batch gets five; the seventh none.
  batches.serve(7, *receiver);
  ASSERT_TRUE(api.wait_for_count("getUpdates", 8));  // the seventh batch is done
  std::vector<std::string> expected;
  for (std::int64_t batch = 0; batch < 6; ++batch) {
    for (std::int64_t id = 1000 * batch + 1; id <= 1000 * batch + (batch < 5 ? 10 : 5); ++id)
      expected.push_back(skipping(id));
    if (batch < 5) expected.push_back(skipped(90));
  }
  EXPECT_EQ(telegram_warnings(sink), expected);

  // The next minute opens with the count of all the last one held back.
  *minutes = 1;
  batches.serve(1, *receiver);
  ASSERT_TRUE(api.wait_for_count("getUpdates", 10));
  EXPECT_TRUE(stop_and_drain(adapter, *receiver).empty());
  expected.push_back(skipped(95 + 100));
  for (std::int64_t id = 7001; id <= 7010; ++id) expected.push_back(skipping(id));
  expected.push_back(skipped(90));
  EXPECT_EQ(telegram_warnings(sink), expected);
  EXPECT_EQ(adapter.last_update_id(), 7101);
}

TEST(TelegramPeer, AHundredThousandUnreadableUpdatesGiveElevenLines) {
  log::CaptureSink sink;
  FakeBotApi api;
  UnreadableBatches batches(api, 100000);
  TelegramPlatform adapter("t", options_for(api.root()));
  auto receiver = adapter.start();
  ASSERT_TRUE(receiver.has_value());
  batches.serve(1, *receiver);
  ASSERT_TRUE(api.wait_for_count("getUpdates", 2));
  EXPECT_TRUE(stop_and_drain(adapter, *receiver).empty());
  std::vector<std::string> expected;
  for (std::int64_t id = 1; id <= 10; ++id) expected.push_back(skipping(id));
  expected.push_back(skipped(99990));
  EXPECT_EQ(telegram_warnings(sink), expected);
  EXPECT_EQ(adapter.last_update_id(), 100001);
}

}  // namespace
}  // namespace talvoren::platform
