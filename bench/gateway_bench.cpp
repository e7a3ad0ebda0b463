// The gateway end to end with the program's own pauses: 1,000 text updates
// wait at a loopback Bot API; the Telegram adapter long-polls them, the
// gateway's forwarder merges them (one a pass, 100 ms apart) and each gets a
// session turn of an agent on a loopback chat service and a reply. Reports
// messages answered per second (the forwarder bounds it near 10/s, so a run
// takes about 100 s) and the resident set before and after. The run fails
// when an update is left unanswered, answered twice or answered out of order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "agent/agent_loop.hpp"
#include "core/config_loader.hpp"
#include "gateway/echo_provider.hpp"
#include "gateway/gateway_runner.hpp"
#include "platform/fake_bot_api.hpp"
#include "platform/telegram.hpp"
#include "support/log.hpp"

namespace {

using namespace talvoren;
using namespace std::chrono_literals;

constexpr int kUpdates = 1000;
constexpr std::int64_t kFirstUpdate = 70001;
constexpr std::int64_t kFirstMessage = 900001;

std::atomic<bool> check_failed = false;

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

void write_text(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable)
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

// A short temporary HOME holding the configuration and browser stand-ins
// that fail at once, so no session start reaches a package registry.
class BenchHome {
 public:
  explicit BenchHome(const std::string& provider_url) {
    char name[] = "/tmp/tvg.XXXXXX";
    path_ = mkdtemp(name);
    const std::string fail = "#!/bin/sh\nexit 1\n";
    for (const char* tool : {"failing-runner", "npx", "npm"})
      write_text(path_ / "bin" / tool, fail, true);
    write_text(path_ / ".config" / "talvoren" / "config.toml",
               fmt::format("[providers]\ndefault = \"openai\"\n\n[providers.openai]\n"
                           "api_key = \"bench-key\"\nmodel = \"gpt-bench\"\nbase_url = \"{}\"\n\n"
                           "[browser]\nnode_path = \"{}\"\n",
                           provider_url, (path_ / "bin" / "failing-runner").string()),
               false);
    setenv("HOME", path_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("TALVOREN_CONFIG");
    const char* path = std::getenv("PATH");
    setenv("PATH", ((path_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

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

// Points standard output and standard error at /dev/null while alive: each
// turn prints its reply and the thinking indicator.
class SilencedConsole {
 public:
  SilencedConsole() {
    std::fflush(nullptr);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~SilencedConsole() {
    std::fflush(nullptr);
    std::this_thread::sleep_for(100ms);  // the indicator may still be erasing its line
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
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
    gateway::AgentLoopSession session(agent);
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

// A failed check must end the program with status 1, not just print a line.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return check_failed ? 1 : 0;
}
