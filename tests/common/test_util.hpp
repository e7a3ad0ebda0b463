// Helpers shared by the tests: a short temporary directory, environment
// guards, file helpers and running the real binary.
#pragma once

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
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs a program with extra environment (nullopt unsets), optional standard
// input text, and waits for it.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      const std::string& stdin_text = "");

}  // namespace talvoren::testing
