/*
 * Provides test helpers for temporary directories, scoped environment changes, file writing and
 * running programs. TempDir and ScopedEnv undo their effect in their destructors. start_program
 * and run_program both build an ExecPlan before forking, so the child only redirects descriptors,
 * resets signals and calls execve. start_program leaves the program writing to files and returns
 * its pid. run_program feeds stdin and drains stdout and stderr through pipes with poll until both
 * reach end of file, then reaps the child and reports its exit code or signal.
 */
#include "common/test_util.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace talvoren::testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/tv.XXXXXX";
  // mkdtemp fills in the X characters in place and creates the directory with mode 0700.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // saved_ stays empty when the variable was unset, so the destructor removes it rather than
  // setting it to "".
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    setenv(name_.c_str(), saved_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened inserts no characters, so the result is "".
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  write_file(path, body);
  // Grants owner all rights and read and execute to group and others, mode 0755.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                std::filesystem::perms::others_exec);
}

namespace {

// What a forked child becomes, made whole before the fork: between fork and
// exec the child of this threaded process may not allocate, since another
// thread (a loopback server's) may have held the allocator's lock at the
// fork, and the child would wait on it for ever.
class ExecPlan {
 public:
  ExecPlan(const std::vector<std::string>& argv,
           const std::map<std::string, std::optional<std::string>>& env)
      : argv_text_(argv) {
    std::map<std::string, std::string> merged;
    // The environment is copied in the parent when the plan is built; entries without '=' are
    // skipped.
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string_view::npos)
        merged[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (const auto& [name, value] : env) {
      // A value overrides an inherited variable and nullopt removes it; the map keeps envp sorted
      // by name.
      if (value)
        merged[name] = *value;
      else
        merged.erase(name);
    }
    for (const auto& [name, value] : merged) env_text_.push_back(name + "=" + value);
    // argv_ and envp_ point into the strings held in argv_text_ and env_text_, so neither text
    // vector may change after this point.
    for (auto& text : argv_text_) argv_.push_back(text.data());
    argv_.push_back(nullptr);
    for (auto& text : env_text_) envp_.push_back(text.data());
    envp_.push_back(nullptr);
    const auto path = merged.find("PATH");
    // PATH comes from the merged environment, so a test that overrides PATH changes the lookup. An
    // empty argv gives an empty program, whose execve fails and exits 127.
    program_ = resolve(argv.empty() ? std::string() : argv[0],
                       path == merged.end() ? std::string() : path->second);
  }

  // Starts as from a clean shell and becomes the program. This test process
  // ignores SIGPIPE (cpp-httplib's server sets that for the whole process),
  // and an ignored signal, like a blocked one, stays so across exec: the
  // program would never see the SIGPIPE it has to guard against itself.
  [[noreturn]] void exec() const {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    // sigaction fails for signals that cannot be changed, such as SIGKILL and SIGSTOP; those
    // results are not checked.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program_.c_str(), argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  // `name` as `execvp` would find it along `path`.
  static std::string resolve(const std::string& name, const std::string& path) {
    // A name holding a slash is used as given, as execvp does.
    if (name.empty() || name.find('/') != std::string::npos) return name;
    std::size_t start = 0;
    while (start <= path.size()) {
      // For "/bin:" the loop tries /bin/name, then ./name for the empty last segment, then stops
      // once start passes the size.
      const std::size_t end = std::min(path.find(':', start), path.size());
      const std::string dir = path.substr(start, end - start);
      const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    // When nothing matches, execve receives the bare name, which resolves against the working
    // directory.
    return name;
  }

  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  std::string program_;
};

}  // namespace

pid_t start_program(const std::vector<std::string>& argv,
                    const std::map<std::string, std::optional<std::string>>& env,
                    const std::filesystem::path& out_path, const std::filesystem::path& err_path) {
  // The plan is built in the parent because the child may not allocate between fork and exec.
  const ExecPlan plan(argv, env);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child reads /dev/null and writes stdout and stderr to files created with mode 0600,
  // truncating any old content.
  dup2(open("/dev/null", O_RDONLY), 0);
  dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
  dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
  plan.exec();
}

RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env,
                      const std::string& stdin_text, Output output) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of the program; dup2 onto 0, 1 and 2 gives copies without
  // that flag.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // With no read end anywhere, the program's first write to stdout gets EPIPE or SIGPIPE, since
  // exec() restored that signal's default action.
  if (output == Output::ReaderGone) {
    // Closed before the fork, so no process ever holds the read end.
    close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  const ExecPlan plan(argv, env);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    plan.exec();
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input, stdin is closed at once, so the program sees end of file immediately.
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // The write end is non-blocking so a large input cannot stall this loop while the program
    // waits for its own output to be drained.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];  // out_fd is -1 when nobody reads
  // Only the output pipes keep the loop going; input still unwritten when both close is dropped
  // below.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A failed write, such as EPIPE after the program closed its stdin, abandons the rest of
        // the input.
        if (w < 0 || written == stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
      } else {
        // End of file or a read error closes that stream and drops it from the next poll.
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // exit_code is -1 for a program killed by a signal; signal is 0 for one that exited normally.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace talvoren::testing
