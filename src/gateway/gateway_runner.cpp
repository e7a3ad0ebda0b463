/*
 * Starts the chat adapters, merges their incoming channels on a detached forwarder thread and
 * answers the merged messages one at a time on the serving thread. `start` stores the merged
 * channel's receiving end in `receiver_`, and `serve` takes it out, so a second `serve` while the
 * runner is still running finds none and fails with the not-started text. The running flag sits
 * behind a shared pointer that the forwarder also holds, so `stop` ends both the forwarding loop
 * and the serve loop. Each message goes through the allow-lists, the session table, one agent turn
 * and a reply through the adapter that its platform name finds.
 */
#include "gateway/gateway_runner.hpp"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "support/log.hpp"

namespace talvoren::gateway {
namespace {

namespace log = support::log;
using platform::IncomingMessage;
using platform::IncomingReceiver;

constexpr std::string_view kTarget = "talvoren_gateway";
constexpr std::string_view kNotStarted =
    "Gateway not started — call start() first or use serve() directly";

// Keeps each adapter's name beside its receiver, so the forwarder can name a disconnected adapter
// in its warning.
struct NamedReceiver {
  std::string name;
  IncomingReceiver receiver;
};

// Merges the adapters' channels into one: at most one message per adapter per
// pass, adapters in list order, then a pause. Owns every receiving end and the
// merged channel's sending end, which closes the merged channel when it ends.
void platform_forwarder(std::shared_ptr<std::atomic<bool>> running,
                        std::vector<NamedReceiver> receivers,
                        support::Sender<IncomingMessage> merged, std::chrono::milliseconds pause) {
  // A closed adapter stays in the list and is warned about again on every pass; only a cleared
  // flag or a failed merged send ends the loop.
  while (running->load()) {
    for (NamedReceiver& source : receivers) {
      auto [status, message] = source.receiver.try_recv();
      if (status == support::RecvStatus::Item) {
        // A failed send ends the forwarder at once, without waiting for the running flag to clear.
        if (!merged.send(std::move(*message))) {
          log::warn(kTarget, "Gateway message channel closed");
          return;
        }
      } else if (status == support::RecvStatus::Closed) {
        log::warn(kTarget, "Platform '{}' receiver disconnected", source.name);
      }
    }
    // With the default 100 ms pause, each adapter gets at most ten messages per second into the
    // merged channel, plus whatever time the passes themselves take.
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace

// Only stores its arguments; nothing is started until `start` or `serve` is called.
GatewayRunner::GatewayRunner(PlatformList platforms, std::chrono::milliseconds forwarder_pause,
                             AccessControl access)
    : access_(std::move(access)),
      platforms_(std::move(platforms)),
      forwarder_pause_(forwarder_pause) {}

void GatewayRunner::start() {
  // The flag is set before any adapter starts, so it stays set even when no adapter starts;
  // `serve` then finds no receiver and returns the not-started error.
  running_->store(true);
  // Held while the adapters start, so `handle` cannot look up adapters in the meantime.
  std::lock_guard lock(platforms_mutex_);
  if (platforms_.empty()) {
    log::info(kTarget, "Gateway started with no platform adapters");
    return;
  }
  std::vector<NamedReceiver> started;
  for (const auto& adapter : platforms_) {
    auto receiver = adapter->start();
    if (!receiver) {
      log::warn(kTarget, "Platform '{}' failed to start: {}", adapter->name(),
                receiver.error().display());
      continue;
    }
    log::info(kTarget, "Platform '{}' started successfully", adapter->name());
    started.push_back({std::string(adapter->name()), std::move(*receiver)});
  }
  if (started.empty()) {
    log::warn(kTarget, "No platform adapters started successfully");
    return;
  }
  auto [sender, receiver] = support::make_channel<IncomingMessage>(kMergedChannelCapacity);
  // Any receiving end left by an earlier `start` that `serve` never took is dropped before the new
  // one is stored.
  receiver_.reset();
  receiver_.emplace(std::move(receiver));
  // The thread gets its own copy of the flag pointer, so the flag outlives the runner if the
  // runner is destroyed first.
  std::thread(platform_forwarder, running_, std::move(started), std::move(sender), forwarder_pause_)
      .detach();
  // Adapters whose start failed are counted too: they still carry replies.
  log::info(kTarget, "Gateway started with {} platform(s)", platforms_.size());
}

void GatewayRunner::stop() {
  // The adapters are not shut down here; only the flag is cleared.
  running_->store(false);
  log::info(kTarget, "Gateway stopped");
}

std::expected<void, GatewayError> GatewayRunner::serve(agent::AgentSession& agent) {
  if (!running_->load()) start();
  // The runner keeps no receiver after this, so every later `serve` needs a fresh `start`.
  std::optional<IncomingReceiver> receiver = std::exchange(receiver_, std::nullopt);
  if (!receiver) return std::unexpected(GatewayError(std::string(kNotStarted)));
  log::info(kTarget, "Gateway serve loop started — listening for messages");
  // A failing session start returns its error before any message is read.
  if (auto ready = agent.init_session(); !ready)
    return std::unexpected(
        GatewayError(fmt::format("Agent session init failed: {}", ready.error().display())));
  while (running_->load()) {
    std::optional<IncomingMessage> message = receiver->recv();
    // An empty result means the merged channel has ended, which ends the loop even while the flag
    // is still set.
    if (!message) break;
    handle(std::move(*message), agent);
  }
  log::info(kTarget, "Gateway serve loop finished");
  return {};
}

// Sessions are keyed by random id, so the chat is found by a linear search over platform and chat
// id. Example: the third message from one chat leaves `message_count` at 2.
void GatewayRunner::record_session(const IncomingMessage& message) {
  std::lock_guard lock(sessions_mutex_);
  for (auto& [id, session] : sessions_) {
    if (session.source.platform == message.platform && session.source.chat_id == message.chat_id) {
      session.last_active = std::chrono::system_clock::now();
      ++session.message_count;
      return;
    }
  }
  // The first message from a chat creates its record with a count of 0.
  GatewaySession session = GatewaySession::create({message.platform, message.chat_id});
  const SessionId id = session.id;
  sessions_.emplace(id, std::move(session));
}

// Takes no lock itself; `handle` calls it with `platforms_mutex_` held. Returns the first adapter
// with the name.
platform::Platform* GatewayRunner::find_platform(std::string_view name) const {
  for (const auto& adapter : platforms_)
    if (adapter->name() == name) return adapter.get();
  return nullptr;
}

void GatewayRunner::handle(IncomingMessage message, agent::AgentSession& agent) {
  // A refused user or channel gets no reply and no session entry; the user list is checked first.
  if (!access_.check_user(message.user_name)) {
    log::warn(kTarget, "Access denied for user: {}", message.user_name);
    return;
  }
  if (!access_.check_channel(message.chat_id)) {
    log::warn(kTarget, "Access denied for channel: {}", message.chat_id);
    return;
  }
  // Recorded before `platforms_mutex_` is taken, so the two locks are never held together.
  record_session(message);

  std::lock_guard lock(platforms_mutex_);
  if (platform::Platform* adapter = find_platform(message.platform))
    (void)adapter->send_typing(message.chat_id);  // a missing indicator is no reason to stop

  // An agent error is turned into a chat reply instead of being dropped.
  auto turn = agent.session_turn(message.text);
  std::string reply;
  if (turn) {
    reply = std::move(*turn);
  } else {
    // An error text may carry what a peer sent: the log line shows it
    // escaped, the chat user gets it as it is.
    log::error(kTarget, "Agent error: {}", turn.error().display());
    reply = fmt::format("⚠️ Error processing your message: {}", turn.error().display());
  }

  platform::Platform* adapter = find_platform(message.platform);
  // A message whose platform names no adapter gets no reply, even though the agent turn has
  // already run.
  if (!adapter) return;
  // The incoming message id goes along so that the adapter can answer that message.
  auto sent = adapter->send({message.chat_id, std::move(reply), message.message_id});
  if (!sent)
    log::error(kTarget, "Failed to send response on {}: {}", message.platform,
               sent.error().display());
}

// The copy is in the map's order, that of the random ids, not the order of creation.
std::vector<GatewaySession> GatewayRunner::sessions() const {
  std::lock_guard lock(sessions_mutex_);
  std::vector<GatewaySession> copy;
  for (const auto& [id, session] : sessions_) copy.push_back(session);
  return copy;
}

}  // namespace talvoren::gateway
