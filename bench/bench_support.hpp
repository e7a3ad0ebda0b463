// What the whole-program benchmarks share: the resident set, a temporary HOME
// that points the agent at a loopback provider, a silenced console, and an
// entry point that ends with status 1 when a benchmark's check failed.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvoren::bench {

// Set by a benchmark whose check failed, so that `run_benchmarks` returns 1.
extern std::atomic<bool> check_failed;

// Runs the registered benchmarks: 2 for unknown arguments, 1 when a check
// failed, else 0.
int run_benchmarks(int argc, char** argv);

// Resident set size in kB, from /proc/self/status; -1 when unreadable.
long resident_kb();

// Peak resident set, in kB, of a child process forked to run `work`, which
// says whether it succeeded; -1 when the child failed. The child starts with
// all the parent holds, so compare with a child whose work does nothing.
// Fork only while the process has one thread.
long child_peak_kb(const std::function<bool()>& work);

void write_text(const std::filesystem::path& path, const std::string& text, bool executable);

// A short temporary HOME with a configuration that points at the provider at
// `provider_base_url`, and with a browser runner, `npx` and `npm` that all fail
// at once, so no session start can reach a package registry. While alive,
// HOME and PATH lead there and XDG_CONFIG_HOME and TALVOREN_CONFIG are unset;
// the old values come back afterwards.
class BenchHome {
 public:
  explicit BenchHome(const std::string& provider_base_url);
  ~BenchHome();
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  void set_env(const std::string& name, const std::optional<std::string>& value);

  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Points standard output and standard error at /dev/null while alive: each
// turn prints its reply and the thinking indicator.
class SilencedConsole {
 public:
  SilencedConsole();
  ~SilencedConsole();
  SilencedConsole(const SilencedConsole&) = delete;
  SilencedConsole& operator=(const SilencedConsole&) = delete;

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
};

}  // namespace talvoren::bench
