// The dashboard's loop and its terminal phase.
#pragma once

#include <unistd.h>

#include <chrono>
#include <expected>
#include <string>

#include "support/channel.hpp"
#include "tui/key_reader.hpp"
#include "tui/terminal.hpp"
#include "tui/terminal_error.hpp"
#include "tui/tui_app.hpp"
#include "tui/tui_event.hpp"

namespace talvoren::tui {

// Applies the agent's events, draws, waits for keys at most until the next
// tick and hands key presses to the current mode's handler, until the user
// quits. Every key already waiting is taken (for at most one tick) before
// the next frame, and a frame is drawn at least once per tick.
// Returns the first error of drawing, waiting or reading.
std::expected<void, TerminalError> run_app(Terminal& terminal, TuiApp& app,
                                           std::chrono::milliseconds tick_rate, KeyReader& keys);

// The terminal the dashboard reads keys from and draws on.
struct TerminalFds {
  int in = STDIN_FILENO;
  int out = STDOUT_FILENO;
};

// Sets the terminal up (raw mode on `fds.in`, alternate screen and mouse
// capture on `fds.out`), runs the dashboard with a 200 ms tick,
// restores the terminal and reports a failure of the loop as
// "TUI error: ..." on standard error. Fails only when setting up or
// restoring the terminal fails; every restoring step is tried even when an
// earlier one failed, and the first failure is returned. The state, and
// with it the line sender, is gone when this returns.
std::expected<void, TerminalError> run_tui(support::Receiver<TuiEvent> event_rx,
                                           support::Sender<std::string> input_tx,
                                           TerminalFds fds = {});

}  // namespace talvoren::tui
