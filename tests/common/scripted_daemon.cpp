/*
 * Serves a fixed script on a Unix listening socket from a jthread. For each scripted reply it
 * accepts one connection, reads until the peer half-closes, records the bytes under the mutex,
 * waits the reply's delay, writes the reply and closes. The destructor requests stop and joins
 * before closing the socket and removing its path, so the thread is gone before its descriptor
 * goes. Once the script is used up, later connections stay queued in the backlog and are never
 * accepted.
 */
#include "common/scripted_daemon.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace talvoren::testing {
namespace {

// Waits for `fd` to become readable, giving up when asked to stop.
bool wait_readable(int fd, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    pollfd entry{fd, POLLIN, 0};
    // Polling in 20 ms slices means a stop request ends the wait within about that time; a hangup
    // also makes poll return a positive count, and the following read then sees end of file.
    if (::poll(&entry, 1, 20) > 0) return true;
  }
  return false;
}

void pause(std::chrono::milliseconds delay, const std::stop_token& stop) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

std::string without_id(const std::string& line) {
  // The search starts at 7, inside the required prefix; {"id":"t1","cmd":"x"} followed by a line
  // feed becomes {"cmd":"x"} with the line feed kept.
  const auto id_end = line.find("\",", 7);
  if (!line.starts_with(R"({"id":"t)") || id_end == std::string::npos) return "bad: " + line;
  return "{" + line.substr(id_end + 2);
}

int listen_unix(const std::filesystem::path& path, int backlog) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address keeps its last byte as the terminator, so a path too long for sun_path is
  // cut short rather than left unterminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0)
    throw std::runtime_error("cannot listen on " + path.string());
  return fd;
}

ScriptedDaemon::ScriptedDaemon(std::filesystem::path socket_path,
                               std::vector<ScriptedReply> replies)
    : socket_path_(std::move(socket_path)), listen_fd_(listen_unix(socket_path_)) {
  // The thread owns the moved replies; listen_fd_ is declared before thread_, so the socket is
  // listening before serve starts.
  thread_ = std::jthread(
      [this, replies = std::move(replies)](std::stop_token stop) { serve(stop, replies); });
}

ScriptedDaemon::~ScriptedDaemon() {
  // Both wait loops check the token, so join returns within one poll or sleep slice.
  thread_.request_stop();
  thread_.join();
  ::close(listen_fd_);
  std::error_code ignored;
  // The error_code overload keeps a missing path from throwing out of the destructor.
  std::filesystem::remove(socket_path_, ignored);
}

std::vector<std::string> ScriptedDaemon::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ScriptedDaemon::serve(std::stop_token stop, std::vector<ScriptedReply> replies) {
  for (const auto& reply : replies) {
    // Returning ends the thread, leaving any remaining replies unused.
    if (!wait_readable(listen_fd_, stop)) return;
    const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    std::string command;
    char buffer[4096];
    while (wait_readable(conn, stop)) {
      const ssize_t n = ::read(conn, buffer, sizeof buffer);
      // A read of 0 means the peer shut down its writing side, which is what marks a command
      // complete.
      if (n <= 0) break;
      command.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      received_.push_back(command);
    }
    // The delay is cut short when stop is requested, so teardown does not wait it out.
    pause(reply.delay, stop);
    // The client may have given up already; a closed peer must not raise SIGPIPE.
    if (!reply.bytes.empty()) ::send(conn, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
    ::close(conn);
  }
}

}  // namespace talvoren::testing
