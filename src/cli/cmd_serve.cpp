// The `serve` command: builds the agent and the configured chat adapters,
// starts the gateway, and runs its serve loop on a worker thread while this
// thread waits for whichever comes first, the loop's end or Ctrl-C.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/agent_loop.hpp"
#include "agent/agent_loop_session.hpp"
#include "cli/handlers.hpp"
#include "core/config_loader.hpp"
#include "gateway/gateway_runner.hpp"
#include "platform/discord.hpp"
#include "platform/telegram.hpp"
#include "support/log.hpp"
#include "support/signals.hpp"

namespace talvoren::cli {
namespace {

namespace log = support::log;
constexpr std::string_view kTarget = "talvoren";

// One adapter per configured bot token, in the gateway's list order.
gateway::PlatformList build_adapters(const core::PlatformRootConfig& config) {
  gateway::PlatformList adapters;
  if (config.telegram && !config.telegram->bot_token.empty()) {
    adapters.push_back(std::make_unique<platform::TelegramPlatform>(config.telegram->bot_token));
    log::info(kTarget, "Telegram platform added");
  }
  if (config.discord && !config.discord->bot_token.empty()) {
    adapters.push_back(std::make_unique<platform::DiscordPlatform>(config.discord->bot_token,
                                                                   config.discord->guild_id));
    log::info(kTarget, "Discord platform added");
  }
  return adapters;
}

// The two waits of the race; the first to finish wins and the other is dropped.
struct Race {
  enum class Winner { None, Interrupt, Serve };
  std::mutex mutex;
  std::condition_variable decided;
  Winner winner = Winner::None;
  std::optional<std::expected<void, gateway::GatewayError>> served;

  void finish(Winner who, std::optional<std::expected<void, gateway::GatewayError>> result = {}) {
    std::lock_guard lock(mutex);
    if (winner != Winner::None) return;
    winner = who;
    served = std::move(result);
    decided.notify_all();
  }
  Winner wait() {
    std::unique_lock lock(mutex);
    decided.wait(lock, [&] { return winner != Winner::None; });
    return winner;
  }
};

}  // namespace

CommandResult cmd_serve(const std::string& profile, const std::string&, std::uint16_t) {
  log::info(kTarget, "Starting gateway server (profile={})", profile);
  const core::AgentConfig config = core::load_agent_config();
  agent::AgentLoop agent(config);
  gateway::PlatformList adapters = build_adapters(config.platform);
  const bool has_adapters = !adapters.empty();

  // Ctrl-C is taken from before the adapters start polling, so an interrupt
  // that arrives while they start still shuts the gateway down in order.
  auto race = std::make_shared<Race>();
  support::set_interrupt_handler([race] { race->finish(Race::Winner::Interrupt); });

  gateway::GatewayRunner runner(std::move(adapters));
  runner.start();
  log::info(kTarget, "Gateway started — listening on platforms");
  std::thread serve_thread([&runner, &agent, race] {
    agent::AgentLoopSession session(agent);
    race->finish(Race::Winner::Serve, runner.serve(session));
  });

  if (race->wait() == Race::Winner::Interrupt) {
    log::info(kTarget, "Shutting down gateway...");
    runner.stop();
    // The polling, forwarding and serve threads may still be running: no
    // abandoned turn may send a reply, and no thread outlive what it uses.
    support::exit_abandoning_threads(0);
  }

  serve_thread.join();
  support::set_interrupt_handler({});
  if (race->served->has_value())
    log::info(kTarget, "Gateway serve completed");
  else
    log::error(kTarget, "Gateway serve error: {}", race->served->error().display());
  if (has_adapters) support::exit_abandoning_threads(0);
  return {};
}

}  // namespace talvoren::cli
