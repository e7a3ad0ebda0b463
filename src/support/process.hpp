// Child processes: started from an argv (no shell unless the argv names one),
// with standard input from /dev/null or inherited, output captured (whole or
// capped) or redirected, and an optional time-out that kills the whole
// process group. Children start with the default signal mask and handlers.
// Every process group started here is remembered until reaped, so that the
// program can kill them all when it ends (`kill_all_process_groups`). While a
// full-screen program owns the terminal, children can be kept off it
// (`ChildrenWithoutTerminal`).
// All functions are safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvoren::support {

enum class StdinMode { Null, Inherit };

struct OutputSpec {
  enum class Mode { Capture, Null, Inherit, File } mode = Mode::Capture;
  // Capture: keep at most this many bytes; the total is still counted.
  std::size_t cap = std::numeric_limits<std::size_t>::max();
  // File: the file to write to (created if needed), appended to or truncated.
  std::filesystem::path file;
  bool append = true;
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no '/'
  // Variables to set (value) or remove (nullopt) on top of this environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  StdinMode stdin_mode = StdinMode::Null;
  OutputSpec stdout_spec;
  OutputSpec stderr_spec;
  // When set, the whole process group is killed (SIGKILL) and reaped once it
  // passes; the result then has `timed_out` set.
  std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal (or killed on time-out)
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string stdout_bytes;  // raw bytes, at most the cap
  std::string stderr_bytes;
  std::uint64_t stdout_total = 0;  // every byte the child wrote, kept or not
  std::uint64_t stderr_total = 0;
};

// Starts the child in a process group of its own and waits for it (and for
// its output pipes, unless the time-out fired). The error is the OS error
// text of a failed start, e.g. "No such file or directory (os error 2)".
std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec);

// While on, `run_process` starts each child in a session of its own (setsid)
// instead of only a process group: it has no controlling terminal, so it
// cannot open /dev/tty and read the keys of whoever draws on the terminal.
// Its session's only process group is still its own, killed as before. Off
// by default, so that a child may ask for a password on the terminal.
void set_children_without_terminal(bool on) noexcept;

// Sets the switch above for as long as it lives, then puts back the value it
// found, so that the terminal is the children's again once its owner is done.
class ChildrenWithoutTerminal {
 public:
  explicit ChildrenWithoutTerminal(bool on = true) noexcept;
  ~ChildrenWithoutTerminal();
  ChildrenWithoutTerminal(const ChildrenWithoutTerminal&) = delete;
  ChildrenWithoutTerminal& operator=(const ChildrenWithoutTerminal&) = delete;

 private:
  bool previous_;
};

// Starts the child in a new session (setsid) and does not wait for it; a
// background waiter reaps it when it ends. Output modes other than Capture are
// honoured (Capture counts as Null). Returns the child's pid.
std::expected<pid_t, std::string> spawn_detached(const ProcessSpec& spec);

// Finds `program` on PATH (or checks it when it holds a '/'): the path of an
// executable file, or nullopt.
std::optional<std::filesystem::path> find_program(std::string_view program);

// Kills (SIGKILL) every process group started by `run_process` that has not
// been reaped yet. Detached children are left alone. Async-signal-safe.
void kill_all_process_groups() noexcept;

}  // namespace talvoren::support
