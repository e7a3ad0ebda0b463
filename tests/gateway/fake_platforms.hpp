// A chat adapter and an agent played in-process for the gateway runner's
// tests. Both write what happens to them into one shared journal, so a test
// can check the order of typing, turn and reply across them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "agent/agent_session.hpp"
#include "platform/platform.hpp"

namespace talvoren::gateway::testing {

class Journal {
 public:
  void add(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::size_t count_prefix(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return count_locked(prefix);
  }
  // Waits until `count` entries begin with `prefix`; false after 20 s.
  bool wait_for(std::string_view prefix, std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return count_locked(prefix) >= count; });
  }

 private:
  std::size_t count_locked(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& entry : entries_) n += entry.starts_with(prefix);
    return n;
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Delivers its queued messages once started; records typing and replies as
// "typing <adapter>#<index> <chat>" and "send <adapter>#<index> <chat> <reply_to> <text>".
class FakePlatform : public platform::Platform {
 public:
  FakePlatform(std::string name, Journal& journal, int index = 0)
      : name_(std::move(name)), journal_(journal), index_(index) {}

  std::vector<platform::IncomingMessage> queued;
  bool fail_start = false;
  bool fail_send = false;
  std::optional<support::Sender<platform::IncomingMessage>> sender;  // kept open after start

  std::string_view name() const override { return name_; }
  std::expected<platform::IncomingReceiver, core::PlatformError> start() override {
    if (fail_start)
      return std::unexpected(
          core::PlatformError(core::PlatformError::Kind::ConnectionFailed, "no"));
    auto [tx, rx] =
        support::make_channel<platform::IncomingMessage>(platform::kIncomingChannelCapacity);
    for (auto& message : queued) tx.send(message);
    sender.emplace(std::move(tx));
    return std::move(rx);
  }
  std::expected<void, core::PlatformError> send(platform::OutgoingMessage message) override {
    journal_.add(tag("send") + " " + message.chat_id + " " + message.reply_to.value_or("-") + " " +
                 message.text);
    if (fail_send)
      return std::unexpected(core::PlatformError(core::PlatformError::Kind::SendFailed, "refused"));
    return {};
  }
  std::expected<void, core::PlatformError> send_typing(std::string_view chat_id) override {
    journal_.add(tag("typing") + " " + std::string(chat_id));
    return std::unexpected(core::PlatformError(core::PlatformError::Kind::Network, "ignored"));
  }
  std::expected<void, core::PlatformError> shutdown() override { return {}; }

 private:
  std::string tag(std::string_view what) const {
    return std::string(what) + " " + name_ + "#" + std::to_string(index_);
  }
  std::string name_;
  Journal& journal_;
  int index_;
};

// Answers "re: <text>"; a text beginning with "fail" makes the turn fail.
class ScriptedAgent : public agent::AgentSession {
 public:
  explicit ScriptedAgent(Journal& journal) : journal_(journal) {}
  bool fail_init = false;
  int inits = 0;

  std::expected<void, core::AgentError> init_session() override {
    ++inits;
    if (fail_init) return std::unexpected(core::AgentError::provider("down"));
    return {};
  }
  std::expected<std::string, core::AgentError> session_turn(const std::string& text) override {
    journal_.add("turn " + text);
    if (text.starts_with("fail")) return std::unexpected(core::AgentError::provider("boom"));
    return "re: " + text;
  }

 private:
  Journal& journal_;
};

inline platform::IncomingMessage message(std::string platform, std::string chat, std::string text,
                                         std::string id = "1", std::string user = "u") {
  return {std::move(platform), std::move(chat), "9",
          std::move(user),     std::move(text), std::move(id)};
}

}  // namespace talvoren::gateway::testing
