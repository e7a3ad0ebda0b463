// The log formatter on a long message, against a plain copy of the same
// message: ASCII, two-byte UTF-8 (Cyrillic), three-byte UTF-8 (CJK), and a
// message with a line feed every 60 bytes. The formatter should stay within
// a few times the copy for ordinary text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/log.hpp"
#include "support/log_text.hpp"

namespace {

using namespace talvoren::support;

constexpr std::size_t kMessageBytes = 64 * 1024;

std::string repeated(std::string_view piece) {
  std::string out;
  while (out.size() + piece.size() <= kMessageBytes) out += piece;
  return out;
}

std::string ascii() { return repeated("The quick brown fox jumps over the lazy dog. "); }
std::string cyrillic() {
  return repeated(
      "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 ");
}
std::string cjk() {
  return repeated("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87");
}
std::string lines() {
  return repeated("A line of the program's own text, with a line feed at its end.\n");
}

void BM_PlainCopy(benchmark::State& state, std::string (*make)()) {
  const std::string message = make();
  for (auto _ : state) {
    std::string out;
    out.reserve(message.size() + 128);
    out.append(message);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(message.size()) * state.iterations());
}

void BM_FormatRecord(benchmark::State& state, std::string (*make)()) {
  const log::Record record{log::Level::Info, "talvoren", make(), {}, {}, {}};
  const auto time = std::chrono::system_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(log::format_record(record, false, time));
  state.SetBytesProcessed(static_cast<std::int64_t>(record.message.size()) * state.iterations());
}

// The same with the sixteen-byte reader, which processors without AVX2 use.
void BM_FormatRecordNarrow(benchmark::State& state, std::string (*make)()) {
  log::use_wide_blocks(false);
  BM_FormatRecord(state, make);
  log::use_wide_blocks(true);
}

// The whole way of an event: checked, put in a record, formatted by the sink.
class FormattingSink : public log::Sink {
 public:
  void write(const log::Record& record) override {
    benchmark::DoNotOptimize(log::format_record(record, false));
  }
};

void BM_Event(benchmark::State& state, std::string (*make)()) {
  const std::string message = make();
  log::install(log::Filter::parse("info"), std::make_unique<FormattingSink>());
  for (auto _ : state) log::event(log::Level::Info, "talvoren", message);
  log::uninstall();
  state.SetBytesProcessed(static_cast<std::int64_t>(message.size()) * state.iterations());
}

BENCHMARK_CAPTURE(BM_PlainCopy, ascii, ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatRecord, ascii, ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlainCopy, utf8_two_bytes, cyrillic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatRecord, utf8_two_bytes, cyrillic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlainCopy, utf8_three_bytes, cjk)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatRecord, utf8_three_bytes, cjk)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlainCopy, lines, lines)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatRecord, lines, lines)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatRecordNarrow, ascii, ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatRecordNarrow, utf8_two_bytes, cyrillic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatRecordNarrow, utf8_three_bytes, cjk)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FormatRecordNarrow, lines, lines)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Event, ascii, ascii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Event, utf8_two_bytes, cyrillic)->Unit(benchmark::kMicrosecond);

}  // namespace
