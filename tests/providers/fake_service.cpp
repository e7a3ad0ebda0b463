/*
 * Runs a cpp-httplib server through LoopbackServer and sends every GET and POST, on any path, to
 * one handler. The handler records the request and then calls the current responder. Each
 * scripting method swaps that responder under the mutex, so a test can change the answer between
 * requests. Responders that wait do it through pause, which polls stopping_; this lets the
 * destructor end those waits before the server is torn down. sample_context builds the fixed
 * conversation that the provider tests serialise and compare byte for byte.
 */
#include "providers/fake_service.hpp"

#include <stdexcept>

namespace talvoren::testing {

FakeService::FakeService(std::string host) {
  // Default script, so a request made before any other script still gets 200 with "{}".
  reply(200, "{}");
  server_.emplace(
      [this](httplib::Server& server) {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
          handle(request, response);
        };
        // The pattern ".*" matches every path, so a provider that builds a wrong path is still
        // recorded and answered rather than getting a 404.
        server.Get(".*", handler);
        server.Post(".*", handler);
      },
      std::move(host));
}

FakeService::~FakeService() {
  stopping_ = true;  // waiting handlers give up before the server joins them
  // Resetting the optional stops the server while responder_ and received_ are still alive, and
  // after stopping_ is already true.
  server_.reset();
}

// server_ is filled in the constructor and only emptied by the destructor.
std::string FakeService::url(const std::string& path) const { return server_->url(path); }

void FakeService::handle(const httplib::Request& request, httplib::Response& response) {
  // The responder is copied under the lock and called outside it. A slow script such as stream or
  // never_answer then blocks neither other requests nor calls that replace the script, and a
  // script change during a request does not affect the one already running.
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // Recorded before answering, so a request that is never answered still appears in received()
    // and last().
    received_.push_back({request.method, request.path, request.body, request.headers});
    responder = responder_;
  }
  responder(request, response);
}

bool FakeService::pause(std::chrono::milliseconds duration) const {
  auto until = std::chrono::steady_clock::now() + duration;
  // Polls every 2 ms, so a stop is seen within about one poll; a 20 ms pause makes roughly ten
  // checks.
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Checked again so that a stop arriving during the last sleep still makes the pause report
  // false.
  return !stopping_;
}

void FakeService::reply(int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  // [=] copies status, body and content type into the closure, so it owns them after reply
  // returns.
  responder_ = [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, content_type.c_str());
  };
}

void FakeService::reply_cut_short(int status, std::string partial) {
  std::lock_guard lock(mutex_);
  responder_ = [=](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    // The declared length is partial.size() + 100, so the client waits for 100 bytes that never
    // come.
    response.set_content_provider(partial.size() + 100, "application/json",
                                  [=](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(partial.data(), partial.size());
                                    return false;  // closes the connection mid-body
                                  });
  };
}

void FakeService::stream(std::vector<std::string> chunks, std::chrono::milliseconds gap,
                         bool hang) {
  std::lock_guard lock(mutex_);
  responder_ = [=, this](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/event-stream",
                                          [=, this](std::size_t, httplib::DataSink& sink) {
                                            for (const auto& chunk : chunks) {
                                              // A failed write means the client has gone, so the
                                              // body stops here.
                                              if (!sink.write(chunk.data(), chunk.size()))
                                                return false;
                                              // A zero gap sends the chunks back to back; a false
                                              // pause means destruction has begun.
                                              if (gap.count() > 0 && !pause(gap)) return false;
                                            }
                                            // With hang, the body stays open in 20 ms pauses until
                                            // destruction, and only then calls done.
                                            if (hang)
                                              while (pause(std::chrono::milliseconds(20))) {
                                              }
                                            sink.done();
                                            return true;
                                          });
  };
}

void FakeService::stream_until_client_leaves(std::string line, std::chrono::milliseconds gap) {
  std::lock_guard lock(mutex_);
  responder_ = [=, this](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("text/event-stream",
                                          [=, this](std::size_t, httplib::DataSink& sink) {
                                            // The pause comes before each write, so the first line
                                            // goes out one gap after the request. If the service
                                            // stops first, the body ends without setting
                                            // client_left_.
                                            while (pause(gap)) {
                                              if (!sink.write(line.data(), line.size())) {
                                                // Only a failed write marks the client as gone;
                                                // client_left() reads this flag.
                                                client_left_ = true;
                                                return false;
                                              }
                                            }
                                            return false;
                                          });
  };
}

void FakeService::never_answer() {
  std::lock_guard lock(mutex_);
  responder_ = [this](const httplib::Request&, httplib::Response& response) {
    // Holds the handler until destruction; the status and body are set only after that.
    while (pause(std::chrono::milliseconds(20))) {
    }
    response.status = 200;
    response.set_content("{}", "application/json");
  };
}

std::vector<ReceivedRequest> FakeService::received() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers can inspect it without holding the lock.
  return received_;
}

ReceivedRequest FakeService::last() const {
  std::lock_guard lock(mutex_);
  // With nothing received, every field of the returned request is empty, and header() then returns
  // "".
  return received_.empty() ? ReceivedRequest{} : received_.back();
}

core::ConversationContext sample_context(bool with_tools) {
  using core::Message;
  using core::Role;
  core::ConversationContext context;
  // One message of each role. The assistant carries tool call "call_1", and the tool message
  // answers that same id.
  context.messages = {
      Message::make(Role::System, "be brief"),
      Message::make(Role::User, "hi"),
      Message::with_tool_calls(Message::make(Role::Assistant, ""),
                               {{"call_1", "read", core::Json{{"path", "a.txt"}}}}),
      Message::with_tool_result(Message::make(Role::Tool, "file text"), "call_1"),
  };
  // None of the expected request bodies in the provider tests contain this text; the system text
  // they show comes from the first message.
  context.system_prompt = "never sent";
  context.max_tokens = 1024;
  // One tool, "read", whose parameters are a JSON Schema object with a single string property
  // "path".
  if (with_tools)
    context.tools = {
        {"read", "Read a file",
         core::Json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}}};
  return context;
}

}  // namespace talvoren::testing
