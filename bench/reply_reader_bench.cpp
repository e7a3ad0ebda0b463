// Replies just under the 8 MiB body cap, of a great many small elements, read
// by the record readers as the program reads them: a Telegram `getUpdates`
// reply (checked, then walked), a Discord message list, and browser daemon
// replies (also one line just under the client's 64 MiB line bound). Each
// case reports the time of a read and the peak resident set of a child
// process that holds the reply and reads it once (a daemon reply held in
// chunks as the client reads it), next to that of a child that holds it and
// reads nothing. The run fails when reading a chat reply
// peaks at 64 MB or more, or a daemon reply at more than four times its size
// (and 4 MiB for the reader's own) above the child that reads nothing: daemon
// data that would cost more than four times the reply keeps only the members
// the client reads, and is refused when those would.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <deque>
#include <functional>
#include <string>

#include "bench_support.hpp"
#include "browser/daemon_response.hpp"
#include "browser/line_chunks.hpp"
#include "platform/discord_records.hpp"
#include "platform/platform.hpp"
#include "platform/telegram_records.hpp"
#include "support/unix_socket.hpp"

namespace {

using namespace talvoren;
using bench::check_failed;

constexpr long kMaxChatPeakKb = 64 * 1000;

// `open`, then elements joined by commas while the text stays under `cap`,
// then `close`.
std::string wide(std::string open, const std::function<std::string(int)>& element,
                 std::string_view close, std::size_t cap = platform::kMaxReplyBytes) {
  std::string text = std::move(open);
  text.reserve(cap);
  for (int i = 0;; ++i) {
    const std::string next = element(i);
    if (text.size() + next.size() + 1 + close.size() > cap) break;
    if (i > 0) text += ',';
    text += next;
  }
  return text + std::string(close);
}

// As the adapter reads a batch: checked whole, then walked when it names an
// update (a list of what are no updates ends at the check).
bool read_updates(const std::string& body) {
  auto envelope = platform::telegram::read_get_updates(body, [](auto&&) {});
  if (!envelope) return false;
  if (envelope->ids_read) (void)platform::telegram::read_get_updates(body, [](auto&&) {});
  return true;
}

// As the adapter reads a channel's messages: element by element, handing on
// of those naming no id only as many as it asks for.
constexpr std::size_t kMessagesAsked = 5;

bool read_messages(const std::string& body) {
  std::size_t read = 0;
  const auto count = [&](platform::discord::MessageEntry&& entry) {
    read += entry.record.has_value();
  };
  return platform::discord::read_message_entries(body, count, kMessagesAsked).has_value() &&
         read > 0;
}

using Chunks = std::deque<support::MappedText>;

bool read_daemon_reply(Chunks line) {
  return browser::DaemonResponse::parse_chunks(std::move(line)).has_value();
}

// Data that would cost too much to keep is refused, not read.
bool refuse_daemon_reply(Chunks line) {
  auto reply = browser::DaemonResponse::parse_chunks(std::move(line));
  return !reply && reply.error().detail().starts_with("Parse: value kept whole would take more");
}

enum class Bound { Chat, Daemon };

// The peaks as counters; a failed check when the read peaked too high.
void report_peaks(benchmark::State& state, const std::string& text, long base_kb, long read_kb,
                  Bound bound);

void BM_WideReply(benchmark::State& state, bool (*read)(const std::string&), std::string (*make)(),
                  Bound bound) {
  const std::string text = make();
  // Measured first, from a heap that holds no freed memory of earlier runs
  // for the child to reuse unseen.
  ::malloc_trim(0);
  // The text is made before the fork, so both children hold it.
  const long base_kb = bench::child_peak_kb([] { return true; });
  const long read_kb = bench::child_peak_kb([&] { return read(text); });
  for (auto _ : state)
    if (!read(text)) {
      check_failed = true;
      state.SkipWithError("the reply did not read");
      return;
    }
  report_peaks(state, text, base_kb, read_kb, bound);
}

// A daemon reply line as the client reads it: in chunks, each let go as the
// reader passes it. The chunks are made before the fork and outside the
// timing.
void BM_DaemonReply(benchmark::State& state, bool (*read)(Chunks), std::string (*make)()) {
  const std::string text = make();
  ::malloc_trim(0);
  Chunks chunks = testing::line_chunks(text);
  const long base_kb = bench::child_peak_kb([] { return true; });
  const long read_kb = bench::child_peak_kb([&] { return read(std::move(chunks)); });
  for (auto _ : state) {
    state.PauseTiming();
    Chunks fresh = testing::line_chunks(text);
    state.ResumeTiming();
    if (!read(std::move(fresh))) {
      check_failed = true;
      state.SkipWithError("the reply did not read as expected");
      return;
    }
  }
  report_peaks(state, text, base_kb, read_kb, Bound::Daemon);
}

void report_peaks(benchmark::State& state, const std::string& text, long base_kb, long read_kb,
                  Bound bound) {
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.counters["reply_kB"] = static_cast<double>(text.size()) / 1e3;
  state.counters["peak_rss_kB"] = static_cast<double>(read_kb);
  state.counters["base_rss_kB"] = static_cast<double>(base_kb);
  const bool too_high = bound == Bound::Chat
                            ? read_kb >= kMaxChatPeakKb
                            : read_kb - base_kb > static_cast<long>(4 * text.size() / 1024 + 4096);
  const char* problem = base_kb < 0 || read_kb < 0 ? "the measuring child failed"
                        : too_high                 ? "reading the reply peaked too high"
                                                   : nullptr;
  if (problem) {
    check_failed = true;
    state.SkipWithError(problem);
  }
}

const std::string kUpdatesOpen = R"({"ok":true,"result":[)";

std::string telegram_text_updates() {
  return wide(
      kUpdatesOpen,
      [](int i) {
        return R"({"update_id":)" + std::to_string(i) +
               R"(,"message":{"message_id":1,"from":{"id":2,"first_name":"F"},)"
               R"("chat":{"id":3,"type":"private"},"text":"hi"}})";
      },
      "]}");
}
std::string telegram_bare_updates() {
  return wide(
      kUpdatesOpen, [](int i) { return R"({"update_id":)" + std::to_string(i) + "}"; }, "]}");
}
std::string telegram_zeros() {
  return wide(
      kUpdatesOpen, [](int) { return std::string("0"); }, "]}");
}
std::string discord_messages() {
  return wide(
      "[", [](int i) { return R"({"id":")" + std::to_string(i) + R"(","content":"a"})"; }, "]");
}
std::string daemon_kept_objects() {
  return wide(R"({"id":"t","success":true,"data":[)",
              [](int) { return std::string(R"({"ref":"e1","name":"link"})"); }, "]}");
}
std::string daemon_skipped_zeros() {
  return wide(R"({"id":"t","success":true,"extra":[)", [](int) { return std::string("0"); }, "]}");
}
std::string daemon_unread_member_zeros() {
  return wide(R"({"id":"t","success":true,"data":{"extra":[)", [](int) { return std::string("0"); },
              "]}}");
}
std::string daemon_unread_member_objects() {
  return wide(R"({"id":"t","success":true,"data":{"url":"https://a.test/","extra":[)",
              [](int) { return std::string(R"({"ref":"e1","name":"link"})"); }, "]}}");
}
std::string daemon_kept_zeros() {
  return wide(R"({"id":"t","success":true,"data":[)", [](int) { return std::string("0"); }, "]}");
}
std::string daemon_kept_text() {
  return wide(R"({"id":"t","success":true,"data":[)",
              [](int) { return R"({"ref":"e1","text":")" + std::string(200, 't') + "\"}"; }, "]}");
}
std::string daemon_empty_objects_line() {
  return wide(R"({"id":"t","success":true,"data":[)", [](int) { return std::string("{}"); }, "]}",
              support::kMaxLineBytes);
}

BENCHMARK_CAPTURE(BM_WideReply, telegram_text_updates, read_updates, telegram_text_updates,
                  Bound::Chat)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideReply, telegram_bare_updates, read_updates, telegram_bare_updates,
                  Bound::Chat)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideReply, telegram_zeros, read_updates, telegram_zeros, Bound::Chat)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WideReply, discord_messages, read_messages, discord_messages, Bound::Chat)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DaemonReply, daemon_kept_objects, refuse_daemon_reply, daemon_kept_objects)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DaemonReply, daemon_kept_zeros, refuse_daemon_reply, daemon_kept_zeros)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DaemonReply, daemon_unread_member_zeros, read_daemon_reply,
                  daemon_unread_member_zeros)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DaemonReply, daemon_unread_member_objects, read_daemon_reply,
                  daemon_unread_member_objects)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// After this 64 MiB line is let go, glibc's mmap threshold stands raised in
// this process (see mapped_text.hpp), and the trees of the cases after it
// grow in the heap, peaking some megabytes higher: the cases of data that
// reaches its bound come before it.
BENCHMARK_CAPTURE(BM_DaemonReply, daemon_empty_objects_line, refuse_daemon_reply,
                  daemon_empty_objects_line)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DaemonReply, daemon_kept_text, read_daemon_reply, daemon_kept_text)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DaemonReply, daemon_skipped_zeros, read_daemon_reply, daemon_skipped_zeros)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return talvoren::bench::run_benchmarks(argc, argv); }
