// One dashboard frame at 200×60 whose output holds 10,000 agent replies
// (about 1 MB): the state is drawn into a cell buffer and turned into the
// bytes written to the terminal (what differs from the frame before), as
// every pass of the dashboard loop does.
// Reports the median and the worst frame time; a frame must stay far below
// the loop's 200 ms tick. The first frame wraps the whole output; later ones
// reuse the wrapped lines, and with a reply arriving before each frame
// (the second case) they wrap only that reply.
//
// The loop itself runs over a pseudo-terminal at 200×60 with the same output:
// the bytes it writes per second while nothing happens, and the bytes and
// time it takes to absorb a 5,000-character paste.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/channel.hpp"
#include "tui/cell_buffer.hpp"
#include "tui/dashboard_fixture.hpp"
#include "tui/dashboard_view.hpp"
#include "tui/tui_app.hpp"

namespace {

using namespace talvoren;

constexpr int kReplies = 10'000;

std::string reply_text(int index) {
  // About 100 bytes of words, with now and then a line long enough to wrap.
  std::string text =
      "reply " + std::to_string(index) + ": the quick brown fox jumps over the lazy dog";
  text += index % 7 == 0 ? std::string(
                               " and keeps running across the field while the farmer watches "
                               "from the gate, wondering where it is going this time")
                         : std::string(" and then sits down for a rest");
  return text;
}

// This thread's processor time: unlike the wall clock, it leaves out the
// time the machine gave to other work.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void run_frames(benchmark::State& state, bool reply_each_frame) {
  auto [input_tx, input_rx] = support::make_channel<std::string>(256);
  auto [event_tx, event_rx] = support::make_channel<tui::TuiEvent>(256);
  tui::TuiApp app(std::move(event_rx), std::move(input_tx));
  for (int i = 0; i < kReplies; ++i) app.append_agent_output(reply_text(i));
  state.counters["output_bytes"] = static_cast<double>(app.output().size());

  tui::CellBuffer frame(200, 60);
  tui::CellBuffer shown(200, 60);
  bool first = true;
  std::size_t total_bytes = 0;
  std::vector<double> frame_ms;
  std::vector<double> frame_cpu_ms;
  std::string bytes;
  int next = kReplies;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_ms();
    if (reply_each_frame) app.append_agent_output(reply_text(next++));
    // As the terminal draws: into a cleared buffer, written as what differs
    // from the frame before (whole the first time).
    frame.clear();
    tui::draw_frame(frame, app);
    bytes.clear();
    if (first) {
      frame.write_ansi(bytes);
      first = false;
    } else {
      frame.write_changes(shown, bytes);
    }
    std::swap(frame, shown);
    benchmark::DoNotOptimize(bytes.data());
    total_bytes += bytes.size();
    frame_cpu_ms.push_back(thread_cpu_ms() - cpu_start);
    frame_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(frame_ms.begin(), frame_ms.end());
  state.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
  state.counters["worst_ms"] = frame_ms.back();
  state.counters["worst_cpu_ms"] = *std::max_element(frame_cpu_ms.begin(), frame_cpu_ms.end());
  state.counters["first_cpu_ms"] = frame_cpu_ms.front();
  state.counters["bytes_per_frame"] =
      static_cast<double>(total_bytes) / static_cast<double>(frame_ms.size());
}
void BM_DashboardFrame(benchmark::State& state) { run_frames(state, false); }
void BM_DashboardFrameAfterEachReply(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_DashboardFrame)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_DashboardFrameAfterEachReply)->Unit(benchmark::kMillisecond)->Iterations(200);

// Waits until `bytes` stop growing for a while: the first frame is out.
void wait_quiet(const tui::testing::DashboardOnPty& dashboard) {
  std::size_t seen = dashboard.bytes_written();
  for (int quiet = 0; quiet < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t now = dashboard.bytes_written();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
}

void fill(tui::TuiApp& app) {
  for (int i = 0; i < kReplies; ++i) app.append_agent_output(reply_text(i));
}

void BM_DashboardIdle(benchmark::State& state) {
  for (auto _ : state) {
    tui::testing::DashboardOnPty dashboard(200, 60);
    if (!dashboard.ok()) return state.SkipWithError("no pseudo-terminal");
    fill(dashboard.dashboard.app);
    dashboard.start();
    wait_quiet(dashboard);
    const std::size_t before = dashboard.bytes_written();
    constexpr auto kIdle = std::chrono::seconds(3);
    std::this_thread::sleep_for(kIdle);
    const std::size_t idle = dashboard.bytes_written() - before;
    dashboard.type("q");
    (void)dashboard.wait_end();
    state.counters["idle_bytes_per_s"] = static_cast<double>(idle) / 3.0;
  }
}

void BM_DashboardPaste(benchmark::State& state) {
  // Words, and a last one that shows when the echoed line reaches the pane.
  std::string paste;
  for (int word = 0; paste.size() < 5000; ++word) paste += "word" + std::to_string(word) + " ";
  paste.resize(4996);
  paste += " END";
  for (auto _ : state) {
    tui::testing::DashboardOnPty dashboard(200, 60);
    if (!dashboard.ok()) return state.SkipWithError("no pseudo-terminal");
    fill(dashboard.dashboard.app);
    dashboard.start();
    dashboard.type("i");
    wait_quiet(dashboard);
    const std::size_t before = dashboard.bytes_written();
    const auto start = std::chrono::steady_clock::now();
    // Enter sends the line and shows it in the pane.
    std::thread typist([&] { dashboard.type(paste + "\r"); });
    for (std::size_t from = before;;) {
      const std::size_t seen = dashboard.bytes_written();
      if (dashboard.shown_since("END", from)) break;
      from = seen >= before + 2 ? seen - 2 : before;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::size_t bytes = dashboard.bytes_written() - before;
    typist.join();
    dashboard.type("q");
    (void)dashboard.wait_end();
    state.counters["paste_bytes"] = static_cast<double>(bytes);
    state.counters["paste_ms"] = std::chrono::duration<double, std::milli>(elapsed).count();
  }
}
BENCHMARK(BM_DashboardIdle)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DashboardPaste)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
