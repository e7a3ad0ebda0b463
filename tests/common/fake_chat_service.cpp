/*
 * Builds the assistant messages tests answer with and runs a fake chat-completions endpoint on a
 * LoopbackServer. Each POST is parsed and recorded under the mutex with its 1-based number. It is
 * then answered from the script if that number has an entry, otherwise from the answer callback,
 * which runs outside the lock. A status other than 200 is checked only after the request is
 * recorded, so failing requests still appear in bodies().
 */
#include "common/fake_chat_service.hpp"

#include <optional>
#include <utility>

namespace talvoren::testing {

nlohmann::json text_message(const std::string& content) {
  return {{"role", "assistant"}, {"content", content}};
}

nlohmann::json tool_call_message(const std::string& id, const std::string& name,
                                 const nlohmann::json& arguments) {
  // The arguments travel as JSON text made by dump(), so {"q":1} is sent as the string
  // "{\"q\":1}", not as an object.
  return {{"role", "assistant"},
          {"content", nullptr},
          {"tool_calls",
           {{{"id", id},
             {"type", "function"},
             {"function", {{"name", name}, {"arguments", arguments.dump()}}}}}}};
}

std::string last_content(const nlohmann::json& body) {
  // A body that failed to parse is a discarded value, which is not an object, so it gives "" here
  // as well.
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array() ||
      body["messages"].empty())
    return "";
  const auto& content = body["messages"].back()["content"];
  // A null content, as in a tool-call message, or any non-string content gives "".
  return content.is_string() ? content.get<std::string>() : "";
}

nlohmann::json echo_answer(const ChatRequest& request) {
  return text_message("echo: " + last_content(request.body));
}

FakeChatService::FakeChatService(ChatAnswer answer)
    : answer_(std::move(answer)), server_([this](httplib::Server& server) {
        server.Post("/v1/chat/completions",
                    [this](const httplib::Request& request, httplib::Response& response) {
                      serve(request, response);
                    });
      }) {}

std::vector<nlohmann::json> FakeChatService::bodies() {
  std::lock_guard lock(mutex_);
  return bodies_;
}

void FakeChatService::script(std::vector<std::string> replies) {
  std::lock_guard lock(mutex_);
  script_ = std::move(replies);
}

void FakeChatService::serve(const httplib::Request& request, httplib::Response& response) {
  // Parsing without exceptions keeps a malformed body as a discarded value, which is still
  // recorded.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  std::size_t number = 0;
  std::optional<std::string> scripted;
  {
    std::lock_guard lock(mutex_);
    bodies_.push_back(body);
    number = bodies_.size();
    // Entries match absolute request numbers: with two entries, requests 1 and 2 are scripted and
    // request 3 goes to answer_, whenever script() was called.
    if (number <= script_.size()) scripted = script_[number - 1];
  }
  response.status = status_;
  if (response.status != 200) {
    response.set_content("bad key", "text/plain");
    return;
  }
  const nlohmann::json message =
      scripted ? text_message(*scripted)
               : answer_(ChatRequest{body, number, [this] { return server_.quitting(); }});
  const nlohmann::json reply = {{"choices", {{{"message", message}, {"finish_reason", "stop"}}}}};
  response.set_content(reply.dump(), "application/json");
}

}  // namespace talvoren::testing
