// A loopback stand-in for Discord's REST API (v10): a guild's channel list,
// each channel's message list and the message and typing posts. Replies are
// scripted per test; every request is recorded, one to any other path too.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/loopback_server.hpp"

namespace talvoren::testing {

// The reply a test scripts for one request. The defaults, 200 with an empty JSON array, are also
// what a channel with no script, or one past its last scripted reply, gets for a fetch.
struct DiscordReply {
  int status = 200;
  std::string body = "[]";
  // Promise more bytes than are sent, then close the connection.
  bool cut_off = false;
};

// One request as to_record stores it; the headers go into a multimap, so a name sent more than
// once keeps every value.
struct DiscordRequest {
  std::string method;
  std::string path;  // with the query
  std::multimap<std::string, std::string> headers;
  std::string body;
};

// Each handler first records the request under mutex_, then answers from state copied out under
// the same lock. The messages and post scripts are called after the lock is released.
class FakeDiscord {
 public:
  // Answers the channel's nth fetch (counted from 0).
  using MessagesScript = std::function<DiscordReply(std::size_t fetch)>;
  using PostScript = std::function<DiscordReply(const DiscordRequest&)>;

  // httplib tries the patterns in the order they are registered, so the catch-all ".*" routes come
  // last; registered earlier, they would take every request.
  FakeDiscord()
      : server_([this](httplib::Server& server) {
          server.Get(R"(/api/v10/guilds/([^/]+)/channels)",
                     [this](const httplib::Request& request, httplib::Response& response) {
                       record(request);
                       answer(response, channels_reply());
                     });
          server.Get(R"(/api/v10/channels/([^/]+)/messages)",
                     [this](const httplib::Request& request, httplib::Response& response) {
                       // The fetch index is the channel's count before this request: the first GET
                       // for channel "9" gets 0, the second 1.
                       const std::size_t fetch = record(request, request.matches[1]);
                       answer(response, messages_reply(request.matches[1], fetch));
                     });
          server.Post(R"(/api/v10/channels/([^/]+)/messages)",
                      [this](const httplib::Request& request, httplib::Response& response) {
                        // The copy is made before recording and outside the lock, and the post
                        // script sees this copy rather than the live request.
                        const DiscordRequest recorded = to_record(request);
                        record(request);
                        // The script is copied under the lock and called without it, so it may
                        // call the fake, such as requests(), without blocking on the non-recursive
                        // mutex_. With no script the reply is 200 "{}".
                        PostScript script;
                        {
                          std::lock_guard lock(mutex_);
                          script = on_post_;
                        }
                        answer(response, script ? script(recorded) : DiscordReply{200, "{}"});
                      });
          server.Post(R"(/api/v10/channels/([^/]+)/typing)",
                      [this](const httplib::Request& request, httplib::Response& response) {
                        record(request);
                        // answer reads typing_ here, so the lock is held across it and set_typing
                        // cannot change the reply while it is being read.
                        std::lock_guard lock(mutex_);
                        answer(response, typing_);
                      });
          // Any other path is recorded too, so that a test sees every request.
          const auto unknown = [this](const httplib::Request& request,
                                      httplib::Response& response) {
            // A 404 with no body; the request is still in requests_.
            record(request);
            response.status = 404;
          };
          server.Get(".*", unknown);
          server.Post(".*", unknown);
        }) {}

  // The adapters are given this prefix and add "/guilds/..." or "/channels/..." to it.
  std::string root() const { return server_.url("/api/v10"); }
  const LoopbackServer& server() const { return server_; }

  void set_channels(DiscordReply reply) {
    std::lock_guard lock(mutex_);
    channels_ = std::move(reply);
  }
  // Replaces any earlier script for the channel, but the channel's fetch count is kept, so a new
  // script starts at whatever index the next fetch has.
  void on_messages(const std::string& channel, MessagesScript script) {
    std::lock_guard lock(mutex_);
    scripts_[channel] = std::move(script);
  }
  // The replies in turn; after them, an empty list.
  void on_messages(const std::string& channel, std::vector<DiscordReply> replies) {
    // The replies are captured by value. Fetch indexes past their end get the default reply, 200
    // "[]".
    on_messages(channel, [replies = std::move(replies)](std::size_t fetch) {
      return fetch < replies.size() ? replies[fetch] : DiscordReply{};
    });
  }
  void on_post(PostScript script) {
    std::lock_guard lock(mutex_);
    on_post_ = std::move(script);
  }
  void set_typing(DiscordReply reply) {
    std::lock_guard lock(mutex_);
    typing_ = std::move(reply);
  }

  std::vector<DiscordRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Works on a snapshot from requests(), so the lock is taken once and the filtering runs without
  // it.
  std::vector<DiscordRequest> posts() const {
    std::vector<DiscordRequest> out;
    for (auto& request : requests())
      if (request.method == "POST" && request.path.ends_with("/messages")) out.push_back(request);
    return out;
  }
  // The number of message GETs for the channel so far. find is used rather than [], so asking
  // about an unfetched channel returns 0 without adding an entry.
  std::size_t fetches(const std::string& channel) const {
    std::lock_guard lock(mutex_);
    auto found = fetches_.find(channel);
    return found == fetches_.end() ? 0 : found->second;
  }

 private:
  // Rebuilds the path with the query parameters appended as name=value, joined by '&', in the
  // multimap's order by name. For example limit=5 gives "/api/v10/channels/9/messages?limit=5".
  static DiscordRequest to_record(const httplib::Request& request) {
    std::string path = request.path;
    if (!request.params.empty()) {
      char separator = '?';
      for (const auto& [name, value] : request.params) {
        path += separator + name + "=" + value;
        separator = '&';
      }
    }
    return {request.method, path, {request.headers.begin(), request.headers.end()}, request.body};
  }

  // Requests with no channel always return 0 and leave fetches_ alone. With a channel, the counter
  // is post-incremented, so the value before this request comes back.
  std::size_t record(const httplib::Request& request, const std::string& channel = "") {
    std::lock_guard lock(mutex_);
    requests_.push_back(to_record(request));
    return channel.empty() ? 0 : fetches_[channel]++;
  }

  DiscordReply channels_reply() const {
    std::lock_guard lock(mutex_);
    return channels_;
  }
  // As in the post route, the script is copied under the lock and run after it is released.
  DiscordReply messages_reply(const std::string& channel, std::size_t fetch) const {
    MessagesScript script;
    {
      std::lock_guard lock(mutex_);
      auto found = scripts_.find(channel);
      if (found != scripts_.end()) script = found->second;
    }
    return script ? script(fetch) : DiscordReply{};
  }

  // With cut_off, the full body size is announced as the content length but only its first half is
  // written. For a 10-byte body, 10 is promised and 5 bytes are sent; returning false then makes
  // httplib drop the connection.
  static void answer(httplib::Response& response, const DiscordReply& reply) {
    response.status = reply.status;
    if (!reply.cut_off) {
      response.set_content(reply.body, "application/json");
      return;
    }
    const std::string half = reply.body.substr(0, reply.body.size() / 2);
    response.set_content_provider(reply.body.size(), "application/json",
                                  [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // Bytes are written only on the first call, at offset 0, so
                                    // the half is never sent twice.
                                    if (offset == 0) sink.write(half.data(), half.size());
                                    return false;  // the rest never comes: the connection closes
                                  });
  }

  // Guards every field below except server_.
  mutable std::mutex mutex_;
  DiscordReply channels_{200, "[]"};
  std::map<std::string, MessagesScript> scripts_;
  std::map<std::string, std::size_t> fetches_;
  PostScript on_post_;
  // Typing posts default to 204 with an empty body.
  DiscordReply typing_{204, ""};
  std::vector<DiscordRequest> requests_;
  LoopbackServer server_;  // last: stopped before the state its handlers use
};

}  // namespace talvoren::testing
