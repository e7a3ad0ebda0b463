#include "tui/run_app.hpp"

#include <fmt/format.h>
#include <termios.h>

#include <cstdio>
#include <optional>

#include "support/signals.hpp"
#include "tui/dashboard_view.hpp"
#include "tui/raw_mode.hpp"
#include "tui/terminal_screen.hpp"

namespace talvoren::tui {
namespace {

std::expected<void, TerminalError> draw(Terminal& terminal, TuiApp& app) {
  return terminal.draw([&](CellBuffer& frame) { draw_frame(frame, app); });
}

}  // namespace

std::expected<void, TerminalError> run_app(Terminal& terminal, TuiApp& app,
                                           std::chrono::milliseconds tick_rate, KeyReader& keys) {
  using Clock = std::chrono::steady_clock;
  auto last_tick = Clock::now();
  app.poll_events();
  if (auto drawn = draw(terminal, app); !drawn) return drawn;
  for (;;) {
    const auto elapsed = Clock::now() - last_tick;
    const auto timeout = elapsed >= tick_rate
                             ? std::chrono::milliseconds(0)
                             : std::chrono::ceil<std::chrono::milliseconds>(tick_rate - elapsed);
    auto ready = keys.wait(timeout);
    if (!ready) return std::unexpected(ready.error());
    // Everything already typed (a paste, a held key) is taken before the
    // next frame, though never for longer than a tick.
    const auto batch_start = Clock::now();
    while (*ready) {
      auto event = keys.read();
      if (!event) return std::unexpected(event.error());
      // Mouse reports and other sequences are dropped; a resize shows at the next draw.
      if (event->is_key()) app.handle_key(event->key);
      if (app.should_quit) return {};
      if (Clock::now() - batch_start >= tick_rate) break;
      ready = keys.wait(std::chrono::milliseconds(0));
      if (!ready) return std::unexpected(ready.error());
    }
    if (app.should_quit) return {};
    if (Clock::now() - last_tick >= tick_rate) last_tick = Clock::now();
    app.poll_events();
    if (auto drawn = draw(terminal, app); !drawn) return drawn;
  }
}

namespace {

// Gives the terminal back as the dashboard found it if a termination signal
// (SIGTERM, SIGHUP) ends the program while the dashboard owns the screen.
class TerminalRescue {
 public:
  explicit TerminalRescue(TerminalFds fds) {
    termios saved{};
    if (tcgetattr(fds.in, &saved) != 0) return;
    support::set_termination_cleanup([saved, fds] {
      std::string restore(LEAVE_ALTERNATE_SCREEN);
      restore += DISABLE_MOUSE_CAPTURE;
      restore += SHOW_CURSOR;
      (void)write_all(fds.out, restore);
      tcsetattr(fds.in, TCSANOW, &saved);
    });
  }
  ~TerminalRescue() { support::set_termination_cleanup({}); }
  TerminalRescue(const TerminalRescue&) = delete;
  TerminalRescue& operator=(const TerminalRescue&) = delete;
};

// Keeps the first error of a series of steps that must all be tried.
class FirstError {
 public:
  void keep(std::expected<void, TerminalError> step) {
    if (!step && !error_) error_ = std::move(step.error());
  }
  std::expected<void, TerminalError> result() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  std::optional<TerminalError> error_;
};

}  // namespace

std::expected<void, TerminalError> run_tui(support::Receiver<TuiEvent> event_rx,
                                           support::Sender<std::string> input_tx, TerminalFds fds) {
  const TerminalRescue rescue(fds);
  auto raw = RawMode::enable(fds.in);
  if (!raw) return std::unexpected(raw.error());
  std::string setup(ENTER_ALTERNATE_SCREEN);
  setup += ENABLE_MOUSE_CAPTURE;
  if (auto written = write_all(fds.out, setup); !written) return written;
  auto terminal = Terminal::open(fds.out);
  if (!terminal) return std::unexpected(terminal.error());

  TuiApp app(std::move(event_rx), std::move(input_tx));
  KeyReader keys(fds.in);
  const auto outcome = run_app(*terminal, app, std::chrono::milliseconds(200), keys);

  // A terminal that fails one step still gets every other one back.
  FirstError restored;
  restored.keep(raw->restore());
  std::string restore(LEAVE_ALTERNATE_SCREEN);
  restore += DISABLE_MOUSE_CAPTURE;
  restored.keep(write_all(fds.out, restore));
  restored.keep(write_all(fds.out, SHOW_CURSOR));
  if (!restored.result()) return restored.result();
  if (!outcome) {
    const std::string message = fmt::format("TUI error: {}\n", outcome.error().text);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
  }
  return {};
}

}  // namespace talvoren::tui
