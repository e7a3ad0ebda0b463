// A model service played by a cpp-httplib server on a loopback address. It
// answers every request with the current script and records what it received.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.hpp"
#include "common/loopback_server.hpp"
#include "core/types.hpp"

namespace talvoren::testing {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;

  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class FakeService {
 public:
  explicit FakeService(std::string host = "127.0.0.1");
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://host:port" followed by `path`.
  std::string url(const std::string& path = "") const;

  // Every request is answered with this status and body.
  void reply(int status, std::string body, std::string content_type = "application/json");
  // Every request is answered with this status and a body that promises more
  // bytes than `partial` and breaks off after it.
  void reply_cut_short(int status, std::string partial);
  // Every request is answered 200 with a streamed body: the chunks in order,
  // `gap` apart; then the body ends, or with `hang` stays open and silent
  // until the service is destroyed.
  void stream(std::vector<std::string> chunks, std::chrono::milliseconds gap = {},
              bool hang = false);
  // Sends `line` every `gap` until the client goes away.
  void stream_until_client_leaves(std::string line, std::chrono::milliseconds gap);
  // Accepts the request and answers nothing until destroyed.
  void never_answer();

  std::vector<ReceivedRequest> received() const;
  ReceivedRequest last() const;
  bool client_left() const { return client_left_; }

 private:
  using Responder = std::function<void(const httplib::Request&, httplib::Response&)>;
  void handle(const httplib::Request& request, httplib::Response& response);
  // Sleeps for `duration` unless the service is being destroyed; false then.
  bool pause(std::chrono::milliseconds duration) const;

  mutable std::mutex mutex_;
  Responder responder_;
  std::vector<ReceivedRequest> received_;
  std::atomic<bool> client_left_{false};
  std::atomic<bool> stopping_{false};
  // Last, so that it stops serving before the state above goes.
  std::optional<LoopbackServer> server_;
};

// A conversation with one of each kind of message and, optionally, one tool.
core::ConversationContext sample_context(bool with_tools);

}  // namespace talvoren::testing
