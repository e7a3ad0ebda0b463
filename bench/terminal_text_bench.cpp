// The terminal filter on hostile runs of growing size: sequence openers that
// never finish, strings that never end, C1 characters. The fitted complexity
// should read O(N).
#include <benchmark/benchmark.h>

#include <string>

#include "support/terminal_text.hpp"

namespace {

std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

void BM_StripHostile(benchmark::State& state, std::string_view piece) {
  const std::string text = repeated(piece, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(talvoren::support::strip_terminal_controls(text));
  state.SetComplexityN(state.range(0));
}

BENCHMARK_CAPTURE(BM_StripHostile, csi_openers, "\x1b[1;")
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 22)
    ->Complexity();
BENCHMARK_CAPTURE(BM_StripHostile, string_openers, "\x1b]0;")
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 22)
    ->Complexity();
BENCHMARK_CAPTURE(BM_StripHostile, string_never_ended, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\x1b]")
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 22)
    ->Complexity();
BENCHMARK_CAPTURE(BM_StripHostile, c1_characters,
                  "\xC2\x9D"
                  "0;\xC2\x9B")
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 22)
    ->Complexity();

}  // namespace
