// Program-wide termination handling. The termination signals (SIGINT, SIGTERM,
// SIGHUP) are blocked in every thread and taken by one waiting thread, so no
// work ever runs inside a signal handler. On such a signal the program kills
// the process groups of its children, flushes its standard streams and ends
// as that signal would end it. A command that takes Ctrl-C itself (serve,
// tui) installs an interrupt handler, which the waiting thread then calls on
// SIGINT instead. Safe to call from any thread.
#pragma once

#include <functional>

namespace talvoren::support {

// Blocks the termination signals in the calling thread (threads started later
// inherit the mask) and starts the waiting thread. Call it from the main
// thread before any other thread starts; later calls do nothing. Also arranges
// for the children's process groups to be killed when the program exits, and
// ignores SIGPIPE so that a closed output is a failed write, not the end.
void install_termination_handling();

// Runs `handler` on the waiting thread for each SIGINT; an empty handler
// restores the default ending.
void set_interrupt_handler(std::function<void()> handler);

// Runs `cleanup` on the waiting thread just before a termination signal ends
// the program, e.g. to give the terminal back; an empty one runs nothing.
void set_termination_cleanup(std::function<void()> cleanup);

// Ends the process at once with `status`, for when other threads may still be
// at work: flushes standard output and error, kills the children's process
// groups and exits without unwinding, static destructors or exit handlers, so
// nothing is torn down under a thread that still uses it.
[[noreturn]] void exit_abandoning_threads(int status);

}  // namespace talvoren::support
