// An OpenAI-style chat service on 127.0.0.1 that answers every request with
// "echo: " and the last message's content, and keeps the request bodies.
// Shared by the gateway tests and the gateway benchmark.
#pragma once

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/loopback_server.hpp"

namespace talvoren::testing {

class EchoProvider {
 public:
  // The `base_url` for the provider configuration.
  std::string base_url() const { return server_.url("/v1"); }

  std::vector<nlohmann::json> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return bodies_.size();
  }
  void keep_bodies(bool keep) {
    std::lock_guard lock(mutex_);
    keep_ = keep;
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    auto body = nlohmann::json::parse(request.body);
    const std::string last = body["messages"].back()["content"];
    {
      std::lock_guard lock(mutex_);
      bodies_.push_back(keep_ ? std::move(body) : nlohmann::json());
    }
    const nlohmann::json reply = {
        {"choices",
         {{{"message", {{"role", "assistant"}, {"content", "echo: " + last}}},
           {"finish_reason", "stop"}}}}};
    response.set_content(reply.dump(), "application/json");
  }

  mutable std::mutex mutex_;
  std::vector<nlohmann::json> bodies_;
  bool keep_ = true;
  // Last, so that it stops serving before the state above goes.
  LoopbackServer server_{[this](httplib::Server& server) {
    server.Post("/v1/chat/completions",
                [this](const httplib::Request& request, httplib::Response& response) {
                  answer(request, response);
                });
  }};
};

}  // namespace talvoren::testing
