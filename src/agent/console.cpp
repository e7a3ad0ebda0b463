/*
 * Shows a turn's reply on standard output and runs the thinking spinner on a detached thread. The
 * spinner thread and its ThinkingIndicator handle share one State through a shared_ptr, so the
 * state outlives whichever side finishes first. The thread draws while `running` holds and clears
 * `receiver_alive` as it leaves; stop() or the destructor clears `running` and wakes it.
 */
#include "agent/console.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/terminal_text.hpp"
#include "support/text.hpp"

namespace talvoren::agent {

// Guarded by `mutex`; `changed` wakes the spinner early once `running` turns false.
struct ThinkingIndicator::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = true;
  bool receiver_alive = true;
};

namespace {

constexpr std::array<std::string_view, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                      "⠴", "⠦", "⠧", "⠇", "⠏"};

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool should_exit(std::string_view line) {
  const std::string lower = support::to_lower(line);
  return lower == "exit" || lower == "quit" || lower == "bye" || lower == "/quit";
}

std::string format_output(std::string_view text) {
  // The reply is the model's (or a page's it repeated): its own sequences
  // could set the clipboard or the title, or clear and hide the screen.
  return fmt::format("\n\x1b[1m\x1b[32mT\x1b[0m> {}\n\n", support::strip_terminal_controls(text));
}

void display_output(std::string_view text) {
  const std::string out = format_output(text);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

ThinkingIndicator start_thinking_indicator(ConsoleWriter writer) {
  if (!writer) writer = write_stderr;
  auto state = std::make_shared<ThinkingIndicator::State>();
  std::thread([state, writer = std::move(writer)] {
    const auto start = std::chrono::steady_clock::now();
    std::size_t counter = 0;
    std::unique_lock lock(state->mutex);
    while (state->running) {
      const auto frame = kFrames[counter++ % kFrames.size()];
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The lock is released while writing, so a slow writer never holds up stop() or the
      // destructor.
      lock.unlock();
      writer(fmt::format("\r\x1b[95m{}\x1b[0m \x1b[1manswering\x1b[0m ({:.1f}s) ", frame, elapsed));
      lock.lock();
      // Waits up to 100 ms, but returns at once when the flag drops, so the spinner ends without
      // finishing its pause.
      state->changed.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return !state->running; });
    }
    state->receiver_alive = false;
    lock.unlock();
    // Carriage return and erase-to-end-of-line remove the spinner's text before the thread ends.
    writer("\r\x1b[K");
  }).detach();
  return ThinkingIndicator(std::move(state));
}

void ThinkingIndicator::stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->receiver_alive) state_->running = false;
  }
  state_->changed.notify_all();
  // The pause gives the thread time to wake and erase its line before the caller prints the reply;
  // nothing waits for the thread to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // With the state released, the destructor does nothing afterwards.
  state_.reset();
}

ThinkingIndicator::~ThinkingIndicator() {
  // Every started indicator is stopped; a turn that forgot would leave the
  // spinner drawing for ever.
  if (state_) {
    std::lock_guard lock(state_->mutex);
    state_->running = false;
    state_->changed.notify_all();
  }
}

}  // namespace talvoren::agent
