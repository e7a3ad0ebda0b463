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
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "agent/agent_loop.hpp"
#include "common/loopback_server.hpp"
#include "core/config_loader.hpp"
#include "support/log.hpp"

namespace {

using namespace talvoren;

constexpr int kTurns = 1000;
constexpr int kEarlySample = 10;
constexpr long kMaxGrowthKb = 2 * 1024;
// About 400 estimated tokens a reply: with the default limit of 4096 the
// history passes its threshold every two or three turns.
constexpr std::size_t kReplyBytes = 1600;

// Set when a check failed, so that the program ends with status 1.
std::atomic<bool> check_failed = false;

// Resident set size in kB, from /proc/self/status; -1 when unreadable.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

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

void write_text(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable)
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

// Sets an environment variable (nullopt unsets it) and puts it back afterwards.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ~EnvOverride() {
    if (saved_)
      setenv(name_.c_str(), saved_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A short temporary HOME with the configuration and the browser stand-ins: a
// package runner, `npx` and `npm` that all fail at once, so no session start
// can reach a package registry.
class BenchHome {
 public:
  explicit BenchHome(int port) {
    char name[] = "/tmp/tvb.XXXXXX";
    path_ = mkdtemp(name);
    const std::string fail = "#!/bin/sh\nexit 1\n";
    write_text(path_ / "bin" / "failing-runner", fail, true);
    write_text(path_ / "bin" / "npx", fail, true);
    write_text(path_ / "bin" / "npm", fail, true);
    write_text(path_ / ".config" / "talvoren" / "config.toml",
               fmt::format("[providers]\ndefault = \"openai\"\n\n[providers.openai]\n"
                           "api_key = \"bench-key\"\nmodel = \"gpt-bench\"\n"
                           "base_url = \"http://127.0.0.1:{}/v1\"\n\n"
                           "[browser]\nnode_path = \"{}\"\n",
                           port, (path_ / "bin" / "failing-runner").string()),
               false);
  }
  ~BenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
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

// Points standard output and standard error at /dev/null while alive.
class SilencedConsole {
 public:
  SilencedConsole() {
    std::cout.flush();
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
    // The indicator's thread may still be erasing its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
  }
  SilencedConsole(const SilencedConsole&) = delete;
  SilencedConsole& operator=(const SilencedConsole&) = delete;

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
};

void BM_SessionTurns(benchmark::State& state) {
  ChatService service;
  BenchHome home(service.port());
  EnvOverride home_env("HOME", home.path().string());
  EnvOverride xdg_env("XDG_CONFIG_HOME", std::nullopt);
  EnvOverride config_env("TALVOREN_CONFIG", std::nullopt);
  const char* path = std::getenv("PATH");
  EnvOverride path_env("PATH",
                       (home.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));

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

// Our own entry point (the library's is then not linked in): a failed check
// must end the program with status 1, not just print an error line.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return check_failed ? 1 : 0;
}
