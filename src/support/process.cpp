#include "support/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "support/os_error.hpp"
#include "support/process_testing.hpp"
#include "support/unique_fd.hpp"

extern char** environ;

namespace talvoren::support {
namespace {

using Clock = std::chrono::steady_clock;

// Process groups started by run_process and not reaped yet. Fixed size and
// lock-free so that kill_all_process_groups may run inside a signal handler.
constexpr std::size_t kGroupSlots = 256;
std::array<std::atomic<pid_t>, kGroupSlots> live_groups{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

std::atomic<bool> children_without_terminal = false;
std::atomic<void (*)(pid_t)> group_filed_hook = nullptr;

// A child in a session of its own makes its group itself, just after it is
// released: until then the group does not exist, and only the child itself
// can be reached. Must run before the child is reaped (the id is ours until then).
void kill_group_and_leader(pid_t pgid) noexcept {
  ::kill(-pgid, SIGKILL);
  ::kill(pgid, SIGKILL);
}

void register_group(pid_t pgid) {
  for (auto& slot : live_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pgid)) return;
  }
  // A full table only means this group is not killed at exit.
}

// Must run before the child is reaped: once reaped, the id may be reused by
// an unrelated group that kill_all_process_groups must not touch.
void unregister_group(pid_t pgid) {
  for (auto& slot : live_groups) {
    pid_t expected = pgid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

std::optional<std::string> lookup_env(const ProcessSpec& spec, const std::string& name) {
  if (auto it = spec.env.find(name); it != spec.env.end()) return it->second;
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Searches a PATH value. Empty entries are skipped rather than meaning the
// working directory, so a stray ':' never runs a program from wherever we are.
std::optional<std::filesystem::path> search_path(std::string_view program,
                                                 const std::optional<std::string>& path_value) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path candidate{std::string(program)};
    if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
  }
  std::string_view dirs =
      path_value ? std::string_view(*path_value) : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = std::filesystem::path(std::string(dir)) / std::string(program);
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::vector<std::string> build_environment(const ProcessSpec& spec) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    std::string name(text.substr(0, eq));
    if (spec.env.contains(name)) continue;
    entries.emplace_back(text);
  }
  for (const auto& [name, value] : spec.env)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

std::vector<char*> c_pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// How the child sets up one of its standard descriptors, decided before the
// fork so that the child only makes async-signal-safe calls.
struct ChildFd {
  enum class Kind { Keep, Open, Dup } kind = Kind::Keep;
  const char* path = nullptr;  // Open
  int flags = 0;               // Open
  int source = -1;             // Dup
};

// What the parent keeps of one output stream.
struct OutputPipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::expected<ChildFd, int> plan_output(const OutputSpec& out, bool capture_allowed,
                                        OutputPipe& pipe_out) {
  using Mode = OutputSpec::Mode;
  Mode mode = out.mode;
  if (mode == Mode::Capture && !capture_allowed) mode = Mode::Null;
  switch (mode) {
    case Mode::Inherit:
      return ChildFd{};
    case Mode::Null:
      return ChildFd{ChildFd::Kind::Open, "/dev/null", O_WRONLY, -1};
    case Mode::File:
      return ChildFd{ChildFd::Kind::Open, out.file.c_str(),
                     O_WRONLY | O_CREAT | (out.append ? O_APPEND : O_TRUNC), -1};
    case Mode::Capture: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
      pipe_out.read_end = UniqueFd(fds[0]);
      pipe_out.write_end = UniqueFd(fds[1]);
      return ChildFd{ChildFd::Kind::Dup, nullptr, 0, fds[1]};
    }
  }
  return ChildFd{};
}

struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: stay
  bool new_session;
  ChildFd fds[3];
  int report_fd;    // close-on-exec pipe that carries errno when exec fails
  int go_fd;        // -1, or a pipe the child waits on until the parent has filed its group
  int go_write_fd;  // the parent's end of that pipe, closed in the child
};

[[noreturn]] void report_and_exit(int report_fd, int err) {
  while (::write(report_fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only, no allocation.
[[noreturn]] void exec_child(const ChildPlan& plan) {
  // First of all, before any descriptor moves: wait until the parent has
  // filed this child's group.
  if (plan.go_fd >= 0) {
    ::close(plan.go_write_fd);
    char go;
    while (::read(plan.go_fd, &go, 1) < 0 && errno == EINTR) {
    }
    ::close(plan.go_fd);
  }
  int report_fd = plan.report_fd;
  auto fail = [&](int err) { report_and_exit(report_fd, err); };
  // A parent started with closed standard descriptors gets pipe ends numbered
  // 0 to 2, which setting up the child's own 0 to 2 would overwrite or leave
  // close-on-exec. Move them above 2 first.
  auto lift = [&](int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) fail(errno);
    return moved;
  };
  report_fd = lift(report_fd);
  int sources[3];
  for (int target = 0; target < 3; ++target) sources[target] = lift(plan.fds[target].source);
  if (plan.new_session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) fail(errno);
  // Every disposition back to default, through the kernel directly: the C
  // library refuses to touch its internal signals, which a parent started by
  // posix_spawn may have left ignored.
  struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  unsigned long empty_mask = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty_mask, nullptr, sizeof empty_mask);

  for (int target = 0; target < 3; ++target) {
    const ChildFd& fd = plan.fds[target];
    int source = sources[target];
    if (fd.kind == ChildFd::Kind::Open) {
      source = ::open(fd.path, fd.flags | O_CLOEXEC, 0644);
      if (source < 0) fail(errno);
    } else if (fd.kind != ChildFd::Kind::Dup) {
      continue;
    }
    // dup2 onto itself would keep close-on-exec set.
    if (source == target ? ::fcntl(target, F_SETFD, 0) != 0 : ::dup2(source, target) < 0)
      fail(errno);
  }
  if (plan.cwd && ::chdir(plan.cwd) != 0) fail(errno);
  // Descriptors opened elsewhere without close-on-exec must not leak into the
  // child (a leaked pipe would delay someone else's end of stream).
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.program, plan.argv, plan.envp);
  report_and_exit(report_fd, errno);
}

struct Started {
  pid_t pid;
  OutputPipe out;
  OutputPipe err;
};

// A NUL byte would silently cut the text short at the exec boundary, so the
// child would get a different argument, directory or variable than asked for.
bool holds_nul(const ProcessSpec& spec) {
  auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  for (const auto& arg : spec.argv)
    if (has_nul(arg)) return true;
  if (spec.cwd && has_nul(spec.cwd->native())) return true;
  for (const auto& [name, value] : spec.env)
    if (has_nul(name) || (value && has_nul(*value))) return true;
  return false;
}

std::expected<Started, std::string> start(const ProcessSpec& spec, bool detached) {
  if (spec.argv.empty() || holds_nul(spec)) return std::unexpected(os_error_text(EINVAL));
  auto program = search_path(spec.argv[0], lookup_env(spec, "PATH"));
  if (!program) {
    // A name that exists but cannot be run reports the permission error.
    if (spec.argv[0].find('/') != std::string::npos && ::access(spec.argv[0].c_str(), F_OK) == 0)
      return std::unexpected(os_error_text(EACCES));
    return std::unexpected(os_error_text(ENOENT));
  }

  Started started{};
  ChildPlan plan{};
  if (spec.stdin_mode == StdinMode::Null)
    plan.fds[0] = ChildFd{ChildFd::Kind::Open, "/dev/null", O_RDONLY, -1};
  auto out = plan_output(spec.stdout_spec, !detached, started.out);
  if (!out) return std::unexpected(os_error_text(out.error()));
  auto err = plan_output(spec.stderr_spec, !detached, started.err);
  if (!err) return std::unexpected(os_error_text(err.error()));
  plan.fds[1] = *out;
  plan.fds[2] = *err;

  std::vector<std::string> args = spec.argv;
  std::vector<std::string> env = build_environment(spec);
  auto argv_ptrs = c_pointers(args);
  auto env_ptrs = c_pointers(env);
  plan.program = program->c_str();
  plan.argv = argv_ptrs.data();
  plan.envp = env_ptrs.data();
  plan.cwd = spec.cwd ? spec.cwd->c_str() : nullptr;
  plan.new_session = detached || children_without_terminal.load();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd report_read(report[0]), report_write(report[1]);
  plan.report_fd = report[1];
  // A waited-for child holds still until its group is on the list of groups
  // to kill at exit, so a signal that ends the program can never miss it.
  int go[2] = {-1, -1};
  if (!detached && ::pipe2(go, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  UniqueFd go_read(go[0]), go_write(go[1]);
  plan.go_fd = go[0];
  plan.go_write_fd = go[1];

  started.pid = ::fork();
  if (started.pid < 0) return std::unexpected(os_error_text(errno));
  if (started.pid == 0) exec_child(plan);
  if (!detached) {
    // Also from this side, so that the group exists before anyone may signal
    // it; not for a new session, which a group leader could not start.
    if (!plan.new_session) ::setpgid(started.pid, started.pid);
    register_group(started.pid);
    if (auto hook = group_filed_hook.load()) hook(started.pid);
    go_write.reset();  // end of file releases the child
  }

  report_write.reset();
  started.out.write_end.reset();
  started.err.write_end.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_errno) {
    if (!detached) unregister_group(started.pid);
    int status;
    while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error_text(child_errno));
  }
  return started;
}

struct CaptureBuffer {
  std::string* bytes;
  std::uint64_t* total;
  std::size_t cap;
};

// Reads what is there; false at end of stream (or a read error).
bool drain_once(int fd, CaptureBuffer& sink) {
  char chunk[65536];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  auto count = static_cast<std::size_t>(n);
  *sink.total += count;
  if (sink.bytes->size() < sink.cap)
    sink.bytes->append(chunk, std::min(count, sink.cap - sink.bytes->size()));
  return true;
}

void decode_status(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    result.signal = 0;
  } else if (WIFSIGNALED(status)) {
    result.exit_code = -1;
    result.signal = WTERMSIG(status);
  }
}

int wait_for(pid_t pid, int options) {
  int status = 0;
  while (true) {
    pid_t got = ::waitpid(pid, &status, options);
    if (got == pid) return status;
    if (got == 0) return -1;  // WNOHANG and still running
    if (got < 0 && errno != EINTR) return 0;
  }
}

int poll_timeout_ms(const std::optional<Clock::time_point>& deadline, bool fallback_tick) {
  int limit = fallback_tick ? 20 : -1;
  if (!deadline) return limit;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left < 0) left = 0;
  if (limit >= 0 && left > limit) return limit;
  return static_cast<int>(left);
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const ProcessSpec& spec) {
  auto started = start(spec, false);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = started->pid;

  std::optional<Clock::time_point> deadline;
  if (spec.timeout) deadline = Clock::now() + *spec.timeout;

  ProcessResult result;
  CaptureBuffer out_sink{&result.stdout_bytes, &result.stdout_total, spec.stdout_spec.cap};
  CaptureBuffer err_sink{&result.stderr_bytes, &result.stderr_total, spec.stderr_spec.cap};
  UniqueFd& out = started->out.read_end;
  UniqueFd& err = started->err.read_end;
  // The child's end is watched through a pidfd; without one, a short poll
  // tick with a non-blocking waitpid does the same.
  UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  int status = 0;

  while (!exited || out || err) {
    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, err_index = -1, child_index = -1;
    if (out) {
      out_index = static_cast<int>(count);
      fds[count++] = {out.get(), POLLIN, 0};
    }
    if (err) {
      err_index = static_cast<int>(count);
      fds[count++] = {err.get(), POLLIN, 0};
    }
    if (!exited && child) {
      child_index = static_cast<int>(count);
      fds[count++] = {child.get(), POLLIN, 0};
    }
    int ready = ::poll(fds, count, poll_timeout_ms(deadline, !exited && !child));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      if (out_index >= 0 && fds[out_index].revents && !drain_once(out.get(), out_sink)) out.reset();
      if (err_index >= 0 && fds[err_index].revents && !drain_once(err.get(), err_sink)) err.reset();
      if (child_index >= 0 && fds[child_index].revents) {
        unregister_group(pid);
        status = wait_for(pid, 0);
        exited = true;
      }
    }
    if (!exited && !child) {
      int now = wait_for(pid, WNOHANG);
      if (now != -1) {
        unregister_group(pid);
        status = now;
        exited = true;
      }
    }
    if (deadline && Clock::now() >= *deadline && (!exited || out || err)) {
      // Kill the whole group; pipes a process outside it still holds are
      // abandoned rather than waited for.
      if (exited) {
        ::kill(-pid, SIGKILL);
      } else {
        kill_group_and_leader(pid);
        unregister_group(pid);
        status = wait_for(pid, 0);
        exited = true;
      }
      result.timed_out = true;
      break;
    }
  }
  if (!exited) {
    // Only reached when poll itself failed.
    unregister_group(pid);
    status = wait_for(pid, 0);
  }
  decode_status(status, result);
  return result;
}

std::expected<pid_t, std::string> spawn_detached(const ProcessSpec& spec) {
  auto started = start(spec, true);
  if (!started) return std::unexpected(started.error());
  const pid_t pid = started->pid;
  // Reaps the child whenever it ends so it never lingers as a zombie.
  std::thread([pid] { wait_for(pid, 0); }).detach();
  return pid;
}

std::optional<std::filesystem::path> find_program(std::string_view program) {
  std::optional<std::string> path_value;
  if (const char* value = std::getenv("PATH")) path_value = value;
  return search_path(program, path_value);
}

void set_children_without_terminal(bool on) noexcept { children_without_terminal = on; }

ChildrenWithoutTerminal::ChildrenWithoutTerminal(bool on) noexcept
    : previous_(children_without_terminal.exchange(on)) {}

ChildrenWithoutTerminal::~ChildrenWithoutTerminal() { children_without_terminal = previous_; }

GroupFiledHook::GroupFiledHook(void (*hook)(pid_t)) noexcept
    : previous_(group_filed_hook.exchange(hook)) {}

GroupFiledHook::~GroupFiledHook() { group_filed_hook = previous_; }

void kill_all_process_groups() noexcept {
  for (auto& slot : live_groups) {
    pid_t pgid = slot.load();
    if (pgid > 0) kill_group_and_leader(pgid);
  }
}

}  // namespace talvoren::support
