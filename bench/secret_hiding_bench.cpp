// Hiding credentials in a peer's text: quoting an error body of 8 MB (which
// reads only the start it keeps) and hiding every form of a token in a whole
// text of 8 MB, plain, full of escapes, and made to keep almost matching a
// secret that overlaps itself.
#include <benchmark/benchmark.h>

#include <string>

#include "support/peer_text.hpp"
#include "support/secrets.hpp"

namespace {

using namespace talvoren;

constexpr std::size_t kBodyBytes = 8'000'000;
constexpr std::string_view kToken = "MTIzNDU2Nzg5MDEyMzQ1Njc4.GaBcDe.x9Yz-discord_third-part01";

std::string repeated(std::string_view piece) {
  std::string out;
  out.reserve(kBodyBytes + piece.size());
  while (out.size() < kBodyBytes) out += piece;
  return out;
}

void BM_QuoteBody(benchmark::State& state) {
  const std::string body = repeated("<p>an error page of no interest</p>\n");
  const auto secrets = support::credential_secrets(kToken);
  for (auto _ : state) benchmark::DoNotOptimize(support::quote_peer_text(body, secrets));
}
BENCHMARK(BM_QuoteBody)->Unit(benchmark::kMicrosecond);

void BM_HideWhole(benchmark::State& state, std::string (*make)(), std::string secret) {
  const std::string text = make();
  const auto secrets =
      secret.empty() ? support::credential_secrets(kToken) : std::vector<std::string_view>{secret};
  for (auto _ : state) benchmark::DoNotOptimize(support::hide_secrets(text, secrets));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK_CAPTURE(
    BM_HideWhole, plain_text, [] { return repeated("<p>an error page of no interest</p>\n"); }, "")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    BM_HideWhole, escapes, [] { return repeated("%4d%54\\u0049"); }, "")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(
    BM_HideWhole, near_matches, [] { return repeated("aaaaaaa%61%61%61\\u0061aaa"); },
    std::string(40, 'a') + "b")
    ->Unit(benchmark::kMillisecond);

}  // namespace
