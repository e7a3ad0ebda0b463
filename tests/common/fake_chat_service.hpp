// An OpenAI-style chat-completions service on loopback, for tests that point
// the real program at it: it keeps every request body and answers each with
// a message the test chooses. Its handlers run on the server's threads; the
// test's thread reads what it kept.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/loopback_server.hpp"

namespace talvoren::testing {

struct ChatRequest {
  const nlohmann::json& body;  // discarded when the body was no JSON
  std::size_t number;          // 1 for the first request
  // True once the service is going: an answer that waits should give up.
  std::function<bool()> quitting;
};

// Gives the assistant message that answers a request. May wait; it is called
// on the server's thread, and not while the service's state is locked.
using ChatAnswer = std::function<nlohmann::json(const ChatRequest&)>;

// An assistant message holding `content`.
nlohmann::json text_message(const std::string& content);
// An assistant message asking for one tool call, its arguments as JSON text.
nlohmann::json tool_call_message(const std::string& id, const std::string& name,
                                 const nlohmann::json& arguments);
// The content of the last message of a request, "" when there is none.
std::string last_content(const nlohmann::json& body);
// Answers "echo: " followed by the content of the request's last message.
nlohmann::json echo_answer(const ChatRequest& request);

class FakeChatService {
 public:
  explicit FakeChatService(ChatAnswer answer = echo_answer);

  // The base URL a provider is configured with ("http://127.0.0.1:port/v1").
  std::string base_url() const { return server_.url("/v1"); }
  // Every request body so far, in order.
  std::vector<nlohmann::json> bodies();
  // These texts answer the next requests in turn, ahead of the answer.
  void script(std::vector<std::string> replies);
  // Every reply from now on has this status; one other than 200 carries
  // the text "bad key".
  void set_status(int status) { status_ = status; }

 private:
  void serve(const httplib::Request& request, httplib::Response& response);

  ChatAnswer answer_;
  std::atomic<int> status_ = 200;
  std::mutex mutex_;
  std::vector<nlohmann::json> bodies_;
  std::vector<std::string> script_;
  // Last, so that it stops serving before the state above goes.
  LoopbackServer server_;
};

}  // namespace talvoren::testing
