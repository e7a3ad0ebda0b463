// The setup wizard's connection test against a provider played on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback_server.hpp"
#include "tui/setup.hpp"

namespace talvoren::tui {
namespace {

using namespace std::chrono_literals;

// One request as the server received it.
struct Seen {
  std::string path;
  std::string authorization;  // "-" when absent
};

// Answers "/s<status>/models" and "/s<status>/api/tags" with that status, and "/api/tags" with 200.
class FakeProvider {
 public:
  // Registers the routes on the loopback server. Every handler records the request before
  // answering, so the tests can check both the path asked for and the key sent.
  FakeProvider()
      : server_([this](httplib::Server& s) {
          s.Get(R"(/s(\d+)/(models|api/tags))",
                [this](const httplib::Request& req, httplib::Response& res) {
                  record(req);
                  // The captured digits become the status, so "/s404/api/tags" is answered with
                  // 404.
                  res.status = std::stoi(req.matches[1]);
                  res.set_content("{}", "application/json");
                });
          s.Get("/api/tags", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"models":[]})", "application/json");
          });
          s.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("{}", "application/json");
          });
          s.Get("/silent/models", [this](const httplib::Request& req, httplib::Response&) {
            // Holds the request open with no response until the server is stopping, so only the
            // client's time limit can end its wait.
            record(req);
            while (!server_.quitting()) std::this_thread::sleep_for(5ms);
          });
          // A body that never ends, sent as fast as the client takes it.
          s.Get("/endless/models", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // Sends 64 KiB blocks until the client stops taking them (a failed `sink.write`) or
            // the server quits. Returning false in either case ends the stream.
            auto send_without_end = [this](size_t, httplib::DataSink& sink) {
              const std::string block(65536, ' ');
              while (!server_.quitting())
                if (!sink.write(block.data(), block.size())) return false;
              return false;
            };
            res.set_chunked_content_provider("application/json", send_without_end);
          });
        }) {}

  std::string url(std::string_view path) const { return server_.url(path); }
  // Returns a copy taken under the lock, because the handlers append from the server's own
  // threads.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // A missing header is stored as "-", so it stays distinct from a header sent with an empty
  // value.
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.path, req.has_header("Authorization")
                                   ? req.get_header_value("Authorization")
                                   : std::string("-")});
  }

  // Declared before `server_`, so `server_` is destroyed first, ahead of the mutex and vector its
  // handlers use. The mutex is mutable so the const `seen` can lock it.
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  testing::LoopbackServer server_;
};

ProviderConfig settings(ProviderKind kind, std::string base_url, std::string key) {
  ProviderConfig config(kind);
  config.base_url = std::move(base_url);
  config.api_key = std::move(key);
  return config;
}

// A 2xx answer, and 401 or 403 (the server answered and only refused the key), count as reachable.
// 404, 500 and a 302 redirect do not.
TEST(ConnectionTest, StatusDecidesReachability) {
  FakeProvider provider;
  const std::pair<int, bool> cases[] = {{200, true}, {204, true},  {299, true},  {401, true},
                                        {403, true}, {404, false}, {500, false}, {302, false}};
  for (const auto& [status, reachable] : cases) {
    const auto config =
        settings(ProviderKind::OpenAI, provider.url("/s" + std::to_string(status)), "sk-test");
    EXPECT_EQ(test_provider_connection(config, 5s), reachable) << status;
  }
}

// Trailing slashes on the base are dropped before "/models" is added, so "/s200///" gives
// "/s200/models". A base with no path, or only "//", gets "/api/tags" when the kind is Ollama. A
// base ending in "/v1/" is asked for "/v1/models" instead. A key, when given, is sent as a Bearer
// token.
TEST(ConnectionTest, PathAndAuthorization) {
  FakeProvider provider;
  struct Case {
    ProviderKind kind;
    std::string base;
    std::string key;
    bool reachable;
    std::string path;  // "" when no request may be made
    std::string authorization;
  };
  const Case cases[] = {
      {ProviderKind::OpenAI, provider.url("/s200///"), "sk-1", true, "/s200/models", "Bearer sk-1"},
      {ProviderKind::OpenAI, provider.url("/s200"), "", false, "", ""},
      {ProviderKind::Groq, provider.url("/s200"), "", false, "", ""},
      {ProviderKind::Anthropic, provider.url("/s401/"), "k", true, "/s401/models", "Bearer k"},
      // Ollama is asked without a key, and natively for its tags.
      {ProviderKind::Ollama, provider.url(""), "", true, "/api/tags", "-"},
      {ProviderKind::Ollama, provider.url("//"), "ok", true, "/api/tags", "Bearer ok"},
      {ProviderKind::Ollama, provider.url("/v1/"), "", true, "/v1/models", "-"},
      {ProviderKind::Ollama, provider.url("/s404"), "", false, "/s404/api/tags", "-"},
  };
  // One server serves every case, so each case must add exactly one request to the running count,
  // or none when no key is given.
  std::size_t before = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(test_provider_connection(settings(c.kind, c.base, c.key), 5s), c.reachable) << c.base;
    const auto seen = provider.seen();
    if (c.path.empty()) {
      EXPECT_EQ(seen.size(), before) << "no request without a key: " << c.base;
      continue;
    }
    ASSERT_EQ(seen.size(), before + 1) << c.base;
    EXPECT_EQ(seen.back().path, c.path);
    EXPECT_EQ(seen.back().authorization, c.authorization);
    before = seen.size();
  }
}

TEST(ConnectionTest, RefusedAndSilentServersAreUnreachable) {
  // A bound socket that never listens refuses every connection.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  EXPECT_FALSE(test_provider_connection(settings(ProviderKind::OpenAI, refused, "k"), 5s));
  ::close(fd);

  FakeProvider provider;
  // With a 300 ms limit against a server that never answers, the call must fail well within 5 s,
  // so the limit bounds the whole wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(test_provider_connection(
      settings(ProviderKind::OpenAI, provider.url("/silent"), "k"), 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// The status line alone settles reachability. Returning within 5 s, although the limit is 30 s,
// shows the endless body is not read to its end.
TEST(ConnectionTest, AnEndlessBodyIsNeverRead) {
  FakeProvider provider;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      test_provider_connection(settings(ProviderKind::OpenAI, provider.url("/endless"), "k"), 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace talvoren::tui
