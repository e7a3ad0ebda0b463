// A bounded multi-producer, single-consumer channel. `Sender`s may be copied
// and used from any thread; the `Receiver` belongs to one consumer. The
// channel closes for the receiver when the last sender is gone, and for the
// senders when the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace talvoren::support {

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace detail

enum class TrySendError { Full, Closed };
enum class RecvStatus { Item, Closed, TimedOut, Empty };

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Waits for room. False when the receiver is gone (the item is dropped).
  bool send(T item) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(
        lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    state_->readable.notify_one();
    return true;
  }

  // Never waits.
  std::optional<TrySendError> try_send(T item) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return TrySendError::Closed;
    if (state_->items.size() >= state_->capacity) return TrySendError::Full;
    state_->items.push_back(std::move(item));
    state_->readable.notify_one();
    return std::nullopt;
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->readable.notify_all();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for an item; nullopt once every sender is gone and nothing is left.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop(lock);
  }

  // Waits until `deadline` at most.
  template <typename Clock, typename Duration>
  std::pair<RecvStatus, std::optional<T>> recv_until(
      std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->readable.wait_until(
            lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; }))
      return {RecvStatus::TimedOut, std::nullopt};
    auto item = pop(lock);
    return {item ? RecvStatus::Item : RecvStatus::Closed, std::move(item)};
  }

  template <typename Rep, typename Period>
  std::pair<RecvStatus, std::optional<T>> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  // Never waits.
  std::pair<RecvStatus, std::optional<T>> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty())
      return {state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
    return {RecvStatus::Item, pop(lock)};
  }

  // Closes the channel for the senders; items not yet taken are dropped.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->writable.notify_all();
    }
    state_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    state_->writable.notify_one();
    return item;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace talvoren::support
