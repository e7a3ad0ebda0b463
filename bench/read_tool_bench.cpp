// The read tool on files far larger than any window it shows: a file of 18
// million short lines (880 MB) read at its start, middle and end, and a
// 2 GiB file that is one line of NUL bytes (sparse, so it costs no disk).
// Each case reports the time of a read and the peak resident set of a child
// process that does one read and nothing else, next to that of a child that
// does no read; the run fails when a read adds more than 32 MB. The files are
// made in a temporary directory under /tmp and removed at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/tools/builtin_tools.hpp"
#include "bench_support.hpp"

namespace {

using namespace talvoren;
using bench::check_failed;

constexpr std::uint64_t kLines = 18'000'000;
constexpr std::uintmax_t kOneLineBytes = std::uintmax_t{2} << 30;
constexpr long kMaxGrowthKb = 32 * 1024;

struct Files {
  std::filesystem::path dir;
  std::filesystem::path lines;
  std::filesystem::path one_line;
  Files() {
    char name[] = "/tmp/tvbench.XXXXXX";
    dir = ::mkdtemp(name);
    lines = dir / "lines.txt";
    one_line = dir / "one_line.txt";
    std::ofstream out(lines, std::ios::binary);
    std::string block;
    for (std::uint64_t i = 1; i <= kLines; ++i) {
      fmt::format_to(std::back_inserter(block), "{:>10} a generated log line, some text after\n",
                     i);
      if (block.size() > (1 << 20)) {
        out << block;
        block.clear();
      }
    }
    out << block;
    std::ofstream{one_line};
    std::filesystem::resize_file(one_line, kOneLineBytes);
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

const Files& files() {
  static const Files made;
  return made;
}

core::Json read_args(const std::filesystem::path& path, std::uint64_t offset) {
  return {{"file_path", path.string()}, {"offset", offset}, {"limit", 500}};
}

void BM_ReadToolWindow(benchmark::State& state, bool one_line, std::uint64_t offset) {
  const std::filesystem::path& path = one_line ? files().one_line : files().lines;
  const core::Json args = read_args(path, offset);
  agent::tools::ReadTool tool;
  std::size_t shown = 0;
  for (auto _ : state) {
    auto result = tool.execute(args);
    if (!result) {
      check_failed = true;
      state.SkipWithError(result.error().c_str());
      return;
    }
    shown = result->size();
  }
  const long base_kb = bench::child_peak_kb([] { return true; });
  const long read_kb = bench::child_peak_kb([&] { return tool.execute(args).has_value(); });
  const auto file_bytes = std::filesystem::file_size(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(file_bytes) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
  state.counters["shown_kB"] = static_cast<double>(shown) / 1e3;
  state.counters["peak_rss_kB"] = static_cast<double>(read_kb);
  state.counters["base_rss_kB"] = static_cast<double>(base_kb);
  const char* problem = base_kb < 0 || read_kb < 0         ? "the measuring child failed"
                        : read_kb - base_kb > kMaxGrowthKb ? "a read grew the resident set"
                                                           : nullptr;
  if (problem) {
    check_failed = true;
    state.SkipWithError(problem);
  }
}

BENCHMARK_CAPTURE(BM_ReadToolWindow, start, false, 1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadToolWindow, middle, false, kLines / 2)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadToolWindow, end, false, kLines - 100)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadToolWindow, one_huge_line, true, 1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return talvoren::bench::run_benchmarks(argc, argv); }
