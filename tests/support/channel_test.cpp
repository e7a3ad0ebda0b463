#include "support/channel.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace talvoren::support {
namespace {

using namespace std::chrono_literals;

// Runs a channel call on a thread of its own and returns once that thread
// sleeps in the kernel inside it. Nothing else touches the channel meanwhile,
// so that sleep can only be the call's wait: whatever the test does next
// meets a caller that is provably blocked, not one that has yet to arrive.
class BlockedCall {
 public:
  explicit BlockedCall(std::function<void()> call) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, call = std::move(call)] {
      state->tid = gettid();
      call();
      state->returned = true;
    });
    pid_t tid;
    while ((tid = state_->tid) == 0) std::this_thread::yield();
    while (!state_->returned && !sleeping(tid)) std::this_thread::yield();
  }
  // A call that never returns is left behind rather than hanging the test;
  // it shares nothing with the test's stack.
  ~BlockedCall() {
    if (state_->returned)
      thread_.join();
    else
      thread_.detach();
  }
  BlockedCall(const BlockedCall&) = delete;
  BlockedCall& operator=(const BlockedCall&) = delete;

  bool returns_within(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!state_->returned && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    return state_->returned;
  }

 private:
  struct State {
    std::atomic<pid_t> tid = 0;
    std::atomic<bool> returned = false;
  };

  static bool sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto name_end = stat.rfind(") ");  // the thread's name may hold anything
    return name_end != std::string::npos && stat.substr(name_end + 2, 1) == "S";
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

TEST(ChannelTest, BoundedAndOrdered) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_FALSE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2));
  EXPECT_EQ(tx.try_send(3), TrySendError::Full);
  EXPECT_EQ(rx.try_recv().second, 1);
  EXPECT_EQ(rx.recv(), 2);
  auto [status, item] = rx.try_recv();
  EXPECT_EQ(status, RecvStatus::Empty);
  EXPECT_FALSE(item);
}

TEST(ChannelTest, ClosesForReceiverWhenLastSenderGoesAfterDraining) {
  auto [tx, rx] = make_channel<std::string>(4);
  auto second = tx;
  tx.send("a");
  tx.reset();
  EXPECT_EQ(rx.try_recv().first, RecvStatus::Item);
  EXPECT_EQ(rx.try_recv().first, RecvStatus::Empty);  // `second` still open
  second.reset();
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().first, RecvStatus::Closed);
  EXPECT_EQ(rx.recv_for(10ms).first, RecvStatus::Closed);
}

TEST(ChannelTest, ClosesForSendersWhenReceiverGoes) {
  auto [tx, rx] = make_channel<int>(1);
  tx.send(1);
  auto sent = std::make_shared<std::atomic<int>>(-1);
  BlockedCall blocked([tx = tx, sent]() mutable { *sent = tx.send(2); });  // waits for room
  rx.close();
  ASSERT_TRUE(blocked.returns_within(5s));
  EXPECT_EQ(*sent, 0);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(3), TrySendError::Closed);
}

TEST(ChannelTest, BlockedReceiverWakesForAnItemAndWhenTheLastSenderGoes) {
  for (const bool timed : {false, true}) {
    for (const bool by_item : {true, false}) {
      SCOPED_TRACE(std::string(timed ? "recv_for, " : "recv, ") +
                   (by_item ? "an item" : "the last sender gone"));
      auto [tx, rx] = make_channel<int>(1);
      auto receiver = std::make_shared<Receiver<int>>(std::move(rx));
      auto got = std::make_shared<std::optional<int>>(-1);
      BlockedCall blocked([receiver, got, timed] {
        *got = timed ? receiver->recv_for(60s).second : receiver->recv();
      });
      if (by_item)
        tx.send(7);
      else
        tx.reset();
      ASSERT_TRUE(blocked.returns_within(5s));
      EXPECT_EQ(*got, by_item ? std::optional<int>(7) : std::nullopt);
    }
  }
}

TEST(ChannelTest, BlockingSendAndDeadlines) {
  auto [tx, rx] = make_channel<int>(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(30ms).first, RecvStatus::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  std::jthread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i) tx.send(i);
  });
  int expected = 0;
  while (auto item = rx.recv()) EXPECT_EQ(*item, expected++);
  EXPECT_EQ(expected, 100);
}

}  // namespace
}  // namespace talvoren::support
