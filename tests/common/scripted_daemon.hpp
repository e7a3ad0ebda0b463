// A stand-in browser daemon for the tests: listens on a Unix socket
// and answers each connection, in order, from a script. Runs on a thread of
// its own; `received()` may be read from the test thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvoren::testing {

struct ScriptedReply {
  std::string bytes;                   // written as they are; empty: close without writing
  std::chrono::milliseconds delay{0};  // after the command was read
};

class ScriptedDaemon {
 public:
  ScriptedDaemon(std::filesystem::path socket_path, std::vector<ScriptedReply> replies);
  ~ScriptedDaemon();
  ScriptedDaemon(const ScriptedDaemon&) = delete;
  ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

  // Everything each connection sent before it half-closed, in order.
  std::vector<std::string> received() const;

 private:
  void serve(std::stop_token stop, std::vector<ScriptedReply> replies);

  std::filesystem::path socket_path_;
  int listen_fd_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::jthread thread_;
};

// A command line as the daemon received it, with its time-stamped "id"
// member left out (and the line feed kept), so tests can compare it whole.
std::string without_id(const std::string& line);

// Binds and listens on `path` (creating its directory) and returns the
// descriptor; connections queue in the backlog until accepted.
int listen_unix(const std::filesystem::path& path, int backlog = 16);

}  // namespace talvoren::testing
