// A cpp-httplib server on a loopback address and a free port, serving on its
// own thread until destroyed. Routes are set before it starts. Handlers that
// wait should watch `quitting()` so that teardown is quick.
#pragma once

#include <httplib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace talvoren::testing {

class LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes,
                          std::string host = "127.0.0.1")
      : host_(std::move(host)) {
    routes(server_);
    server_.set_tcp_nodelay(true);  // replies written in two pieces would wait for a delayed ACK
    port_ = server_.bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("cannot bind " + host_);
    thread_ = std::thread([this] {
      // The library writes with plain send(): a client that hangs up mid-reply
      // would raise SIGPIPE. Blocked here, it is blocked in every worker the
      // server starts, and the write fails with EPIPE instead.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      server_.listen_after_bind();
    });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    quitting_ = true;
    server_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://host:port" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
  }
  bool quitting() const { return quitting_; }

 private:
  std::string host_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<bool> quitting_ = false;
  std::thread thread_;
};

}  // namespace talvoren::testing
