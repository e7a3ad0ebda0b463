/*
 * Provides what the whole-program benchmarks share. `run_benchmarks` turns the `check_failed`
 * flag, which any benchmark may set, into the exit status. Memory is read either from this
 * process's status or from the rusage of a forked child. `BenchHome` and `SilencedConsole` change
 * process-wide state for their lifetime and put it back in their destructors.
 */
#include "bench_support.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "common/peak_memory.hpp"

namespace talvoren::bench {

std::atomic<bool> check_failed = false;

int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return check_failed ? 1 : 0;
}

long resident_kb() { return testing::status_kb("VmRSS:"); }

long child_peak_kb(const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  // `_exit` skips atexit handlers and stdio flushing, so output the parent had buffered before the
  // fork is not written a second time by the child.
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  // A failed fork, a wait that returns another pid, death by a signal and a nonzero exit all give
  // -1, so callers test for a negative before comparing peaks.
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  // On Linux, `ru_maxrss` is in kilobytes, and `wait4` reports the child's own usage.
  return usage.ru_maxrss;
}

void write_text(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable)
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

BenchHome::BenchHome(const std::string& provider_base_url) {
  char name[] = "/tmp/tvb.XXXXXX";
  // `mkdtemp` replaces the six X characters in place, which is why the name is a writable array.
  path_ = ::mkdtemp(name);
  const std::string fail = "#!/bin/sh\nexit 1\n";
  for (const char* tool : {"failing-runner", "npx", "npm"})
    write_text(path_ / "bin" / tool, fail, true);
  write_text(path_ / ".config" / "talvoren" / "config.toml",
             fmt::format("[providers]\ndefault = \"openai\"\n\n[providers.openai]\n"
                         "api_key = \"bench-key\"\nmodel = \"gpt-bench\"\nbase_url = \"{}\"\n\n"
                         "[browser]\nnode_path = \"{}\"\n",
                         provider_base_url, (path_ / "bin" / "failing-runner").string()),
             false);
  const char* path = std::getenv("PATH");
  set_env("HOME", path_.string());
  set_env("XDG_CONFIG_HOME", std::nullopt);
  set_env("TALVOREN_CONFIG", std::nullopt);
  // The bench `bin` comes first, so its failing `npx` and `npm` shadow any real ones. When PATH is
  // unset, `/usr/bin:/bin` is used instead.
  set_env("PATH", (path_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
}

BenchHome::~BenchHome() {
  // Walking the saved values in reverse means a variable set twice ends at the value it had before
  // the first change.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
  std::error_code ignored;
  // The `error_code` overload keeps `remove_all` from throwing out of a destructor.
  std::filesystem::remove_all(path_, ignored);
}

void BenchHome::set_env(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before `setenv` or `unsetenv` runs, because the pointer `getenv`
  // returned may not survive them.
  saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

SilencedConsole::SilencedConsole() {
  // Flushing first sends output buffered before silencing to the real terminal rather than to
  // `/dev/null`.
  std::cout.flush();
  std::fflush(nullptr);
  // These duplicates keep the original descriptors 1 and 2 open, so the destructor can restore
  // them with `dup2`.
  saved_out_ = ::dup(STDOUT_FILENO);
  saved_err_ = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

SilencedConsole::~SilencedConsole() {
  std::fflush(nullptr);
  // The thinking indicator's thread may still be erasing its line.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::dup2(saved_out_, STDOUT_FILENO);
  ::dup2(saved_err_, STDERR_FILENO);
  ::close(saved_out_);
  ::close(saved_err_);
}

}  // namespace talvoren::bench
