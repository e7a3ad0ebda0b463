// Helpers shared by the tests: a short temporary directory, environment
// guards, file helpers and running the real binary.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvoren::testing {

// A fresh directory under /tmp with a short name (Unix socket paths must fit
// in 107 bytes), removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable and restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

struct RunResult {
  int exit_code = -1;  // -1 when a signal ended the program
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};
// Where the program's standard output goes: a pipe read into `out`, or a
// pipe whose read end is closed before the program starts, so that every
// write to it fails (with SIGPIPE unless the program guards against it).
enum class Output { Captured, ReaderGone };
// Runs a program with extra environment (nullopt unsets), optional standard
// input text, and waits for it. The program starts with every signal at its
// default disposition and none blocked, whatever this test process set.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      const std::string& stdin_text = "", Output output = Output::Captured);

// Starts a program as `run_program` does, but without waiting: standard input
// from /dev/null, standard output and error written to the two files. Returns
// the child's pid, or -1 when it could not be started.
pid_t start_program(const std::vector<std::string>& argv,
                    const std::map<std::string, std::optional<std::string>>& env,
                    const std::filesystem::path& out_path, const std::filesystem::path& err_path);

}  // namespace talvoren::testing
