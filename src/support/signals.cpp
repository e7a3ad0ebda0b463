#include "support/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/process.hpp"

namespace talvoren::support {
namespace {

std::mutex g_handler_mutex;
std::function<void()> g_interrupt_handler;
std::function<void()> g_termination_cleanup;

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void kill_children_at_exit() { kill_all_process_groups(); }

// What every abrupt ending does before the process goes: what it wrote
// reaches its reader, and no child outlives it.
void let_go_of_outputs_and_children() {
  std::fflush(stdout);
  std::fflush(stderr);
  kill_all_process_groups();
}

[[noreturn]] void end_as_signal(int signal_number) {
  std::function<void()> cleanup;
  {
    std::lock_guard lock(g_handler_mutex);
    cleanup = g_termination_cleanup;
  }
  if (cleanup) cleanup();
  let_go_of_outputs_and_children();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  // Unblocked in this thread only: the raised signal is delivered here and
  // ends the process.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);  // not reached
}

void wait_for_signals(sigset_t set) {
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (signal_number == SIGINT) {
      std::function<void()> handler;
      {
        std::lock_guard lock(g_handler_mutex);
        handler = g_interrupt_handler;
      }
      if (handler) {
        handler();
        continue;
      }
    }
    end_as_signal(signal_number);
  }
}

}  // namespace

void install_termination_handling() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = termination_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A reader that goes away (`talvoren ... | head`) shows up as a failed
    // write, not as the end of the program; children get SIGPIPE back.
    std::signal(SIGPIPE, SIG_IGN);
    std::atexit(kill_children_at_exit);
    std::at_quick_exit(kill_children_at_exit);
    std::thread(wait_for_signals, set).detach();
  });
}

void set_interrupt_handler(std::function<void()> handler) {
  std::lock_guard lock(g_handler_mutex);
  g_interrupt_handler = std::move(handler);
}

void set_termination_cleanup(std::function<void()> cleanup) {
  std::lock_guard lock(g_handler_mutex);
  g_termination_cleanup = std::move(cleanup);
}

void exit_abandoning_threads(int status) {
  let_go_of_outputs_and_children();
  std::_Exit(status);
}

}  // namespace talvoren::support
