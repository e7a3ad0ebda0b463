// A cpp-httplib server on a loopback address and a free port, serving on its
// own thread until destroyed. Routes are set before it starts. Handlers that
// wait should watch `quitting()` so that teardown is quick.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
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
    // SIGPIPE: the library writes with plain send(), so a client that hangs
    // up mid-reply would raise it. httplib::Server's constructor has already
    // set it to ignored, for the whole test process and not only for the
    // server's threads, and an ignored signal stays ignored across fork and
    // exec. So every program a test starts must get its default disposition
    // back (run_program and support::run_process do), or a test of how a
    // program copes with SIGPIPE could never fail.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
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
