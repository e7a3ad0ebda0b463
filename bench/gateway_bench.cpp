// The gateway end to end with the program's own pauses: 1,000 text updates
// wait at a loopback Bot API; the Telegram adapter long-polls them, the
// gateway's forwarder merges them (one a pass, 100 ms apart) and each gets a
// session turn of an agent on a loopback chat service and a reply. Reports
// messages answered per second (the forwarder bounds it near 10/s, so a run
// takes about 100 s) and the resident set before and after. The run fails
// when an update is left unanswered, answered twice or answered out of order.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "agent/agent_loop.hpp"
#include "agent/agent_loop_session.hpp"
#include "bench_support.hpp"
#include "core/config_loader.hpp"
#include "gateway/echo_provider.hpp"
#include "gateway/gateway_runner.hpp"
#include "platform/fake_bot_api.hpp"
#include "platform/telegram.hpp"
#include "support/log.hpp"

namespace {

using namespace talvoren;
using namespace std::chrono_literals;
using bench::BenchHome;
using bench::check_failed;
using bench::resident_kb;
using bench::SilencedConsole;

constexpr int kUpdates = 1000;
constexpr std::int64_t kFirstUpdate = 70001;
constexpr std::int64_t kFirstMessage = 900001;

// Counts warnings and errors; keeps nothing, so it cannot make memory grow.
class CountingSink : public support::log::Sink {
 public:
  explicit CountingSink(std::shared_ptr<std::atomic<int>> problems) : problems_(problems) {}
  void write(const support::log::Record& record) override {
    if (record.level >= support::log::Level::Warn) ++*problems_;
  }

 private:
  std::shared_ptr<std::atomic<int>> problems_;
};

// Empty when every update was answered once, in order, as a reply to it.
std::string check_replies(const std::vector<talvoren::testing::BotRequest>& replies) {
  if (replies.size() != static_cast<std::size_t>(kUpdates))
    return fmt::format("{} replies for {} updates", replies.size(), kUpdates);
  for (int i = 0; i < kUpdates; ++i) {
    const std::string expected = std::to_string(kFirstMessage + i);
    const auto got = replies[i].field("reply_to_message_id");
    if (got != expected)
      return fmt::format("reply {} answers {} instead of {}", i + 1, got.value_or("nothing"),
                         expected);
    if (replies[i].field("text") != fmt::format("echo: update {}", i + 1))
      return fmt::format("reply {} carries the wrong text", i + 1);
  }
  return {};
}

void BM_GatewayTelegramRoundTrip(benchmark::State& state) {
  talvoren::testing::EchoProvider provider;
  provider.keep_bodies(false);
  BenchHome home(provider.base_url());
  talvoren::testing::FakeBotApi api;
  for (int i = 0; i < kUpdates; ++i)
    api.add_text(kFirstUpdate + i, kFirstMessage + i, 55, fmt::format("update {}", i + 1));

  auto problems = std::make_shared<std::atomic<int>>(0);
  support::log::install(support::log::Filter::parse("warn"),
                        std::make_unique<CountingSink>(problems));
  agent::AgentLoop agent(core::load_agent_config());
  platform::TelegramOptions options;  // the program's values, but the loopback root
  options.api_root = api.root();
  gateway::PlatformList adapters;
  adapters.push_back(std::make_unique<platform::TelegramPlatform>("1:BENCH", options));
  auto* telegram = static_cast<platform::TelegramPlatform*>(adapters.back().get());
  gateway::GatewayRunner runner(std::move(adapters));  // the real 100 ms forwarder pause
  const long before_kb = resident_kb();

  std::string problem;
  long after_kb = -1;
  for (auto _ : state) {
    SilencedConsole silenced;
    agent::AgentLoopSession session(agent);
    runner.start();
    auto served = std::async(std::launch::async, [&] { return runner.serve(session); });
    if (!api.wait_for_count("sendMessage", kUpdates, std::chrono::seconds(kUpdates)))
      problem = "the replies did not all arrive in time";
    after_kb = resident_kb();
    // Replies that should not be there would come right after the last one.
    std::this_thread::sleep_for(300ms);
    runner.stop();
    if (auto result = served.get(); !result) problem = result.error().display();
    (void)telegram->shutdown();
  }
  support::log::uninstall();

  if (problem.empty()) problem = check_replies(api.requests("sendMessage"));
  if (problem.empty() && telegram->last_update_id() != kFirstUpdate + kUpdates - 1)
    problem = "the polling position did not reach the last update";
  state.counters["answered_per_s"] =
      benchmark::Counter(static_cast<double>(kUpdates), benchmark::Counter::kIsRate);
  state.counters["rss_before_kB"] = static_cast<double>(before_kb);
  state.counters["rss_after_kB"] = static_cast<double>(after_kb);
  state.counters["warnings"] = static_cast<double>(problems->load());
  state.counters["provider_requests"] = static_cast<double>(provider.count());
  if (!problem.empty()) {
    check_failed = true;
    state.SkipWithError(problem.c_str());
  }
}
BENCHMARK(BM_GatewayTelegramRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return talvoren::bench::run_benchmarks(argc, argv); }
