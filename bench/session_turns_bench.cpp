// A long session: 1,000 session turns against a loopback chat service that
// answers at once, with replies long enough that the history is compressed
// every few turns. Reports turns per second and the resident set after 10 and
// after 1,000 turns; the run fails when compression never ran, the history
// was not kept bounded or the resident set grew by more than 2 MB.
//
// Everything the turn touches is real: the configuration file, the provider's
// HTTP client, the memory files under a temporary HOME, the session start with
// a browser runner that fails at once, and the thinking indicator with its
// pause. Replies and the indicator are sent to /dev/null while the turns run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent/agent_loop.hpp"
#include "bench_support.hpp"
#include "common/loopback_server.hpp"
#include "core/config_loader.hpp"
#include "support/log.hpp"

namespace {

using namespace talvoren;
using bench::BenchHome;
using bench::check_failed;
using bench::resident_kb;
using bench::SilencedConsole;

constexpr int kTurns = 1000;
constexpr int kEarlySample = 10;
constexpr long kMaxGrowthKb = 2 * 1024;
// About 400 estimated tokens a reply: with the default limit of 4096 the
// history passes its threshold every two or three turns.
constexpr std::size_t kReplyBytes = 1600;

std::string long_reply(std::size_t turn) {
  std::string text = fmt::format("Answer {}: ", turn);
  while (text.size() < kReplyBytes)
    text += "the service answers with a paragraph of plain prose that goes on for a while. ";
  text.resize(kReplyBytes);
  return text;
}

// An OpenAI-style chat service on 127.0.0.1 that answers every request at once.
class ChatService {
 public:
  int port() const { return server_.port(); }
  std::size_t requests() const { return requests_; }

 private:
  std::atomic<std::size_t> requests_ = 0;
  talvoren::testing::LoopbackServer server_{[this](httplib::Server& s) {
    s.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      const std::size_t turn = ++requests_;
      const nlohmann::json reply = {
          {"choices",
           {{{"message", {{"role", "assistant"}, {"content", long_reply(turn)}}},
             {"finish_reason", "stop"}}}}};
      res.set_content(reply.dump(), "application/json");
    });
  }};
};

// Counts the compression passes and the warnings; keeps nothing else, so the
// sink itself cannot make memory grow.
class CountingSink : public support::log::Sink {
 public:
  struct Counts {
    std::atomic<std::size_t> compressions = 0;
    std::atomic<std::size_t> warnings = 0;
  };
  explicit CountingSink(std::shared_ptr<Counts> counts) : counts_(std::move(counts)) {}
  void write(const support::log::Record& record) override {
    if (record.message.starts_with("Compressing ")) ++counts_->compressions;
    if (record.level >= support::log::Level::Warn) ++counts_->warnings;
  }

 private:
  std::shared_ptr<Counts> counts_;
};

void BM_SessionTurns(benchmark::State& state) {
  ChatService service;
  BenchHome home(fmt::format("http://127.0.0.1:{}/v1", service.port()));

  auto counts = std::make_shared<CountingSink::Counts>();
  support::log::install(support::log::Filter::parse("warn,talvoren_agent::context=debug"),
                        std::make_unique<CountingSink>(counts));
  std::optional<agent::AgentLoop> agent;
  agent.emplace(core::load_agent_config());

  long early_kb = -1;
  std::size_t longest_history = 0;
  std::optional<std::string> failure;
  {
    SilencedConsole silenced;
    int turn = 0;
    for (auto _ : state) {
      auto reply =
          agent->session_turn(fmt::format("question number {}, please answer at length", turn));
      if (!reply) {
        failure = reply.error().display();
        break;
      }
      if (++turn == kEarlySample) early_kb = resident_kb();
      if (auto history = agent->session_history())
        longest_history = std::max(longest_history, history->size());
    }
  }
  const long late_kb = resident_kb();
  const std::size_t history_limit = agent->compressor().max_messages();
  agent.reset();
  support::log::uninstall();

  state.counters["turns_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["rss_10_kB"] = static_cast<double>(early_kb);
  state.counters["rss_1000_kB"] = static_cast<double>(late_kb);
  state.counters["rss_growth_kB"] = static_cast<double>(late_kb - early_kb);
  state.counters["compressions"] = static_cast<double>(counts->compressions.load());
  state.counters["max_history"] = static_cast<double>(longest_history);
  state.counters["requests"] = static_cast<double>(service.requests());

  std::string problem;
  if (failure)
    problem = "a turn failed: " + *failure;
  else if (counts->compressions < static_cast<std::size_t>(kTurns / 10))
    problem = "compression did not run often enough";
  else if (longest_history > history_limit)
    problem = "the session history was not kept bounded";
  else if (late_kb - early_kb > kMaxGrowthKb)
    problem =
        fmt::format("resident memory grew by more than 2 MB: {} kB after {} turns, {} kB after {}",
                    early_kb, kEarlySample, late_kb, kTurns);
  if (!problem.empty()) {
    check_failed = true;
    state.SkipWithError(problem.c_str());
  }
}
BENCHMARK(BM_SessionTurns)->Iterations(kTurns)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return talvoren::bench::run_benchmarks(argc, argv); }
