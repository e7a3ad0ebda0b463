// The Telegram Bot API played on 127.0.0.1: it keeps a list of updates and
// answers `getUpdates` with those at or after the requested offset, holding
// the poll while there are none; scripted replies (errors, cut-off bodies)
// take precedence. Every request is recorded with its form fields in order.
// Shared by the adapter and gateway tests and the gateway benchmark.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/loopback_server.hpp"

namespace talvoren::testing {

struct BotRequest {
  std::string path;                                         // "/bot<token>/<method>"
  std::string method;                                       // "getUpdates", "sendMessage", ...
  std::vector<std::pair<std::string, std::string>> fields;  // decoded, in order
  std::chrono::steady_clock::time_point at;                 // when it arrived

  std::optional<std::string> field(std::string_view name) const {
    for (const auto& [key, value] : fields)
      if (key == name) return value;
    return std::nullopt;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : fields) out.push_back(key);
    return out;
  }
};

class FakeBotApi {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool cut_short = false;  // the body breaks off with the connection
    bool endless = false;    // after the body, a blank now and then, for ever
  };

  // `poll_hold`: how long a poll waits for updates; `batch_limit`: how many
  // updates one answer carries at most.
  explicit FakeBotApi(std::chrono::milliseconds poll_hold = std::chrono::milliseconds(200),
                      int batch_limit = 100)
      : poll_hold_(poll_hold), batch_limit_(batch_limit), server_([this](httplib::Server& server) {
          server.Post(R"(/([^/]+)/([A-Za-z]+))",
                      [this](const httplib::Request& request, httplib::Response& response) {
                        handle(request, response);
                      });
        }) {}

  ~FakeBotApi() {
    {
      std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    changed_.notify_all();
  }

  // The API root the adapter is given ("http://127.0.0.1:port/").
  std::string root() const { return server_.url("/"); }

  // Adds a raw update object (JSON text) with its id.
  void add_update(std::int64_t id, std::string json) {
    {
      std::lock_guard lock(mutex_);
      updates_.push_back({id, std::move(json)});
    }
    changed_.notify_all();
  }
  // A text message update from user 1000+id ("user<id>") in chat `chat`.
  void add_text(std::int64_t id, std::int64_t message_id, std::int64_t chat, std::string text) {
    add_update(id, text_update(id, message_id, chat, std::move(text)));
  }
  static std::string text_update(std::int64_t id, std::int64_t message_id, std::int64_t chat,
                                 const std::string& text) {
    return "{\"update_id\":" + std::to_string(id) +
           ",\"message\":{\"message_id\":" + std::to_string(message_id) +
           ",\"from\":{\"id\":" + std::to_string(1000 + id) +
           ",\"first_name\":\"F\",\"username\":\"user" + std::to_string(id) +
           "\"},\"chat\":{\"id\":" + std::to_string(chat) +
           ",\"type\":\"private\"},\"date\":1,\"text\":" + quote(text) + "}}";
  }

  // The next `getUpdates` gets this reply instead of the updates.
  void script_poll(Reply reply) {
    {
      std::lock_guard lock(mutex_);
      poll_script_.push_back(std::move(reply));
    }
    changed_.notify_all();
  }
  // From now on a `getUpdates` that no scripted reply answers is first put
  // to `answer` with its offset: what it returns goes back at once, as from
  // a peer that need not follow the offset; none lets the updates answer.
  // Called with the fake's lock held: it must not call the fake.
  void answer_polls(std::function<std::optional<Reply>(std::int64_t offset)> answer) {
    {
      std::lock_guard lock(mutex_);
      poll_answer_ = std::move(answer);
    }
    changed_.notify_all();
  }
  // The next `sendMessage` replies, in order; afterwards 200.
  void script_send(Reply reply) {
    std::lock_guard lock(mutex_);
    send_script_.push_back(std::move(reply));
  }
  void set_chat_action_status(int status) {
    std::lock_guard lock(mutex_);
    chat_action_status_ = status;
  }

  std::vector<BotRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<BotRequest> requests(std::string_view method) const {
    std::vector<BotRequest> out;
    for (auto& request : requests())
      if (request.method == method) out.push_back(std::move(request));
    return out;
  }
  // Waits until `ready` holds for the requests so far; false after `limit`.
  bool wait_for(const std::function<bool(const std::vector<BotRequest>&)>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ready(requests_); });
  }
  bool wait_for_count(std::string_view method, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_for(
        [&](const std::vector<BotRequest>& seen) {
          return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](auto& r) {
                   return r.method == method;
                 })) >= count;
        },
        limit);
  }

  static std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  }

 private:
  static std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out += ' ';
      } else if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  static std::vector<std::pair<std::string, std::string>> parse_form(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    while (!body.empty()) {
      const auto amp = body.find('&');
      const std::string_view pair = body.substr(0, amp);
      const auto eq = pair.find('=');
      fields.emplace_back(decode(pair.substr(0, eq)),
                          eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
      if (amp == std::string_view::npos) break;
      body.remove_prefix(amp + 1);
    }
    return fields;
  }

  static void answer(httplib::Response& response, const Reply& reply) {
    response.status = reply.status;
    if (reply.endless) {
      // Ends only when the client goes (or the server stops).
      response.set_chunked_content_provider(
          "application/json", [body = reply.body](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write(body.data(), body.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return sink.write(" ", 1);
          });
      return;
    }
    if (!reply.cut_short) {
      response.set_content(reply.body, "application/json");
      return;
    }
    const std::string partial = reply.body;
    response.set_content_provider(partial.size() + 100, "application/json",
                                  [partial](std::size_t, std::size_t, httplib::DataSink& sink) {
                                    sink.write(partial.data(), partial.size());
                                    return false;  // closes the connection mid-body
                                  });
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    BotRequest seen{request.path, request.matches[2], parse_form(request.body),
                    std::chrono::steady_clock::now()};
    std::unique_lock lock(mutex_);
    requests_.push_back(seen);
    changed_.notify_all();
    if (seen.method == "sendChatAction") {
      answer(response, {chat_action_status_, R"({"ok":true,"result":true})"});
    } else if (seen.method == "sendMessage") {
      Reply reply{200, R"({"ok":true,"result":{}})"};
      if (!send_script_.empty()) {
        reply = std::move(send_script_.front());
        send_script_.pop_front();
      }
      answer(response, reply);
    } else if (seen.method == "getUpdates") {
      const std::int64_t offset = std::stoll(seen.field("offset").value_or("0"));
      if (poll_script_.empty() && poll_answer_) {
        if (auto reply = poll_answer_(offset)) {
          answer(response, *reply);
          return;
        }
      }
      const auto deadline = std::chrono::steady_clock::now() + poll_hold_;
      changed_.wait_until(lock, deadline, [&] {
        return quitting_ || !poll_script_.empty() || has_updates_from(offset);
      });
      if (!poll_script_.empty()) {
        Reply reply = std::move(poll_script_.front());
        poll_script_.pop_front();
        answer(response, reply);
        return;
      }
      std::string body = R"({"ok":true,"result":[)";
      int taken = 0;
      for (const auto& [id, json] : updates_) {
        if (id < offset || taken == batch_limit_) continue;
        body += (taken++ ? "," : "") + json;
      }
      answer(response, {200, body + "]}"});
    } else {
      answer(response, {404, R"({"ok":false,"description":"Not Found"})"});
    }
  }

  bool has_updates_from(std::int64_t offset) const {
    return std::any_of(updates_.begin(), updates_.end(),
                       [&](const auto& update) { return update.first >= offset; });
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<BotRequest> requests_;
  std::vector<std::pair<std::int64_t, std::string>> updates_;
  std::deque<Reply> poll_script_;
  std::function<std::optional<Reply>(std::int64_t)> poll_answer_;
  std::deque<Reply> send_script_;
  int chat_action_status_ = 200;
  bool quitting_ = false;
  std::chrono::milliseconds poll_hold_;
  int batch_limit_;
  // Last, so that it stops serving before the state above goes.
  LoopbackServer server_;
};

}  // namespace talvoren::testing
