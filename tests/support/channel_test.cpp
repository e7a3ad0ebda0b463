#include "support/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace talvoren::support {
namespace {

using namespace std::chrono_literals;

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
  std::jthread blocked([&tx] { EXPECT_FALSE(tx.send(2)); });  // waits for room
  std::this_thread::sleep_for(20ms);
  rx.close();
  blocked.join();
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(tx.try_send(3), TrySendError::Closed);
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
