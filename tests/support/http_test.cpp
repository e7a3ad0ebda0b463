#include "support/http.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/loopback_server.hpp"
#include "common/test_util.hpp"
#include "support/curl_library.hpp"

namespace talvoren::support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = HttpError::Kind;
using talvoren::testing::LoopbackServer;

// Sleeps in small steps so that a closing server is not held up.
void nap(const LoopbackServer& server, std::chrono::milliseconds total) {
  auto until = Clock::now() + total;
  while (Clock::now() < until && !server.quitting()) std::this_thread::sleep_for(5ms);
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

std::string header_or(const HttpHeaders& headers, const std::string& name, std::string fallback) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return fallback;
}

struct Received {
  std::string method;
  std::string body;
  httplib::Headers headers;
};

TEST(HttpClientTest, SendsMethodHeadersAndBodyAsGiven) {
  std::mutex mutex;
  Received received;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      received = {req.method, req.body, req.headers};
    }
    res.set_header("X-Reply", "Yes");
    res.set_content("method:" + req.method, "text/plain");
  };
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/echo", record);
    s.Post("/echo", record);
    s.Put("/echo", record);
    s.Patch("/echo", record);
    s.Delete("/echo", record);
  });

  struct Case {
    std::string method;
    std::string json;
  };
  const Case cases[] = {{"GET", ""},
                        {"POST", R"({"a":[1,2]})"},
                        {"PUT", R"({"b":true})"},
                        {"PATCH", R"({"c":"é"})"},
                        {"DELETE", ""},
                        {"HEAD", ""}};
  HttpClient client({.timeout = 5s});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    HttpRequest request{.method = c.method, .url = server.url("/echo")};
    request.header("X-Trace", "abc").bearer_auth("tok-1");
    if (!c.json.empty()) request.json_body(c.json);

    auto response = client.send(request);
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(header_or(response->headers, "x-reply", "-"), "Yes");
    EXPECT_EQ(response->body, c.method == "HEAD" ? "" : "method:" + c.method);

    std::lock_guard lock(mutex);
    EXPECT_EQ(received.method, c.method);
    EXPECT_EQ(received.body, c.json);
    auto get = [&](const std::string& name) {
      auto it = received.headers.find(name);
      return it == received.headers.end() ? std::string("<absent>") : it->second;
    };
    EXPECT_EQ(get("Authorization"), "Bearer tok-1");
    EXPECT_EQ(get("X-Trace"), "abc");
    EXPECT_EQ(get("Content-Type"), c.json.empty() ? "<absent>" : "application/json");
    EXPECT_EQ(get("Expect"), "<absent>");
  }
}

TEST(HttpClientTest, FormBodyIsUrlEncoded) {
  std::mutex mutex;
  Received received;
  std::string decoded_text;
  LoopbackServer server([&](httplib::Server& s) {
    s.Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      received = {req.method, req.body, req.headers};
      decoded_text = req.get_param_value("text");
      res.set_content("ok", "text/plain");
    });
  });
  HttpRequest request{.method = "POST", .url = server.url("/form")};
  request.form_body({{"chat_id", "42"}, {"text", "a b&c=d/é~*-._"}, {"empty", ""}});

  auto response = HttpClient().send(request);
  ASSERT_TRUE(response) << response.error().text();
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.body, "chat_id=42&text=a+b%26c%3Dd%2F%C3%A9%7E*-._&empty=");
  EXPECT_EQ(received.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
  EXPECT_EQ(decoded_text, "a b&c=d/é~*-._");
}

TEST(HttpClientTest, ErrorRepliesKeepStatusAndRawBody) {
  const std::string binary = std::string("bad\0\xff\xfe reply", 12);
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/status/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content(binary, "application/octet-stream");
    });
    s.Get(R"(/old/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/new", std::stoi(req.matches[1]));
    });
    s.Get("/new", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("moved here", "text/plain");
    });
  });
  HttpClient client({.timeout = 5s});
  for (int status : {401, 404, 429, 500, 503}) {
    SCOPED_TRACE(status);
    HttpRequest request{.url = server.url(fmt::format("/status/{}", status))};
    auto whole = client.send(request);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(whole->status, status);
    EXPECT_EQ(whole->body, binary);
    EXPECT_EQ(header_or(whole->headers, "content-type", "-"), "application/octet-stream");

    auto streamed = client.open_stream(request);
    ASSERT_TRUE(streamed) << streamed.error().text();
    EXPECT_EQ(streamed->status(), status);
    auto rest = streamed->read_all();
    ASSERT_TRUE(rest) << rest.error().text();
    EXPECT_EQ(*rest, binary);
  }

  // curl follows every 3xx that names a Location; only the last head counts.
  for (int status : {300, 301, 302, 303, 307, 308, 399}) {
    SCOPED_TRACE(status);
    HttpRequest request{.url = server.url(fmt::format("/old/{}", status))};
    auto redirected = client.send(request);
    ASSERT_TRUE(redirected) << redirected.error().text();
    EXPECT_EQ(redirected->status, 200);
    EXPECT_EQ(redirected->body, "moved here");

    auto streamed = client.open_stream(request);
    ASSERT_TRUE(streamed) << streamed.error().text();
    EXPECT_EQ(streamed->status(), 200);
    EXPECT_EQ(streamed->read_all().value_or("-"), "moved here");
  }
}

TEST(HttpClientTest, RequestTimeoutReplacesClientTotal) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(300ms);
      res.set_content("done", "text/plain");
    });
  });

  HttpClient impatient({.timeout = 100ms});
  auto timed_out = impatient.send({.url = server.url("/slow")});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind(), Kind::Timeout);
  EXPECT_TRUE(timed_out.error().is_timeout());
  EXPECT_EQ(timed_out.error().text(), "operation timed out");

  auto longer = impatient.send({.url = server.url("/slow"), .timeout = 3s});
  ASSERT_TRUE(longer) << longer.error().text();
  EXPECT_EQ(longer->body, "done");

  HttpClient patient({.timeout = 10s});
  auto start = Clock::now();
  auto shorter = patient.send({.url = server.url("/slow"), .timeout = 100ms});
  ASSERT_FALSE(shorter);
  EXPECT_EQ(shorter.error().kind(), Kind::Timeout);
  EXPECT_LT(since(start), 280ms);
}

TEST(HttpClientTest, TotalTimeoutCoversStreamedBody) {
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/drip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 60 && !server.quitting(); ++i) {
          if (!sink.write("tick", 4)) return false;
          nap(server, 50ms);
        }
        sink.done();
        return true;
      });
    });
  });
  HttpClient client({.timeout = 300ms});

  auto start = Clock::now();
  auto whole = client.send({.url = server.url("/drip")});
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind(), Kind::Timeout);
  EXPECT_GE(since(start), 250ms);
  EXPECT_LT(since(start), 1500ms);

  start = Clock::now();
  auto stream = client.open_stream({.url = server.url("/drip")});
  ASSERT_TRUE(stream) << stream.error().text();
  int chunks = 0;
  HttpBodyStream::Item item;
  for (item = stream->next(1s); std::holds_alternative<HttpBodyStream::Chunk>(item);
       item = stream->next(1s))
    ++chunks;
  ASSERT_TRUE(std::holds_alternative<HttpError>(item));
  EXPECT_EQ(std::get<HttpError>(item).kind(), Kind::Timeout);
  EXPECT_GE(chunks, 1);
  EXPECT_LT(since(start), 1500ms);
  // The failure stays the stream's answer.
  EXPECT_TRUE(std::holds_alternative<HttpError>(stream->next(10ms)));
}

TEST(HttpClientTest, BodyCapBoundsWhatIsKept) {
  constexpr std::size_t kCap = 100000;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 500;  // an error reply is kept under the same bound
      res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    // A body that never ends, sent as fast as the client takes it.
    s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        const std::string block(16384, 'y');
        while (!server.quitting())
          if (!sink.write(block.data(), block.size())) return false;
        return false;
      });
    });
  });
  HttpClient client({.timeout = 20s});
  const std::string too_large = fmt::format("response body exceeds {} bytes", kCap);
  for (const std::string path : {"/sized/100001", "/endless"}) {
    SCOPED_TRACE(path);
    const HttpRequest request{.url = server.url(path), .max_body_bytes = kCap};
    auto start = Clock::now();
    auto whole = client.send(request);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind(), Kind::Body);
    EXPECT_EQ(whole.error().text(), too_large);
    EXPECT_LT(since(start), 5s);

    auto stream = client.open_stream(request);
    ASSERT_TRUE(stream) << stream.error().text();
    auto rest = stream->read_all();
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().text(), too_large);
  }

  // At the bound the body is whole.
  auto exact = client.send({.url = server.url("/sized/100000"), .max_body_bytes = kCap});
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(exact->status, 500);
  EXPECT_EQ(exact->body.size(), kCap);

  // A stream read chunk by chunk holds only what it has not handed out yet.
  auto stream = client.open_stream({.url = server.url("/endless"), .max_body_bytes = kCap});
  ASSERT_TRUE(stream) << stream.error().text();
  std::size_t read = 0;
  while (read <= 10 * kCap) {
    auto item = stream->next(2s);
    auto* chunk = std::get_if<HttpBodyStream::Chunk>(&item);
    ASSERT_NE(chunk, nullptr);
    read += chunk->bytes.size();
  }
}

TEST(HttpClientTest, StreamDeliversBodyAsItArrives) {
  // The server holds the body back until the head has been handed over, and
  // the rest of it until its first piece has: each step waits for the one
  // before, so how busy the machine is does not matter.
  std::atomic<bool> head_taken = false;
  std::atomic<bool> first_taken = false;
  std::atomic<bool> body_begun = false;
  const auto hold_until = [](const LoopbackServer& server, const std::atomic<bool>& flag) {
    const auto until = Clock::now() + 20s;
    while (!flag && Clock::now() < until && !server.quitting()) std::this_thread::sleep_for(1ms);
  };
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/pieces", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Stream", "1");
      res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
        hold_until(server, head_taken);
        body_begun = true;
        if (!sink.write("alpha", 5)) return false;
        hold_until(server, first_taken);
        for (std::string_view piece : {"beta", "gamma"})
          if (!sink.write(piece.data(), piece.size())) return false;
        sink.done();
        return true;
      });
    });
  });
  HttpClient client({.timeout = 60s});

  auto stream = client.open_stream({.url = server.url("/pieces")});
  EXPECT_FALSE(body_begun) << "the head should not wait for the body";
  head_taken = true;
  ASSERT_TRUE(stream) << stream.error().text();
  EXPECT_EQ(stream->status(), 200);
  EXPECT_EQ(header_or(stream->headers(), "x-stream", "-"), "1");
  EXPECT_EQ(header_or(stream->headers(), "content-type", "-"), "text/event-stream");

  std::string body;
  int chunks = 0;
  for (;;) {
    auto item = stream->next(20s);
    if (auto* chunk = std::get_if<HttpBodyStream::Chunk>(&item)) {
      body += chunk->bytes;
      ++chunks;
      if (body == "alpha") first_taken = true;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<HttpBodyStream::End>(item));
    break;
  }
  EXPECT_EQ(body, "alphabetagamma");
  EXPECT_GE(chunks, 2);
  EXPECT_TRUE(std::holds_alternative<HttpBodyStream::End>(stream->next(10ms)));
}

TEST(HttpClientTest, SilentStreamTimesOutAndStaysUsable) {
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/pause", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        sink.write("first", 5);
        nap(server, 300ms);
        sink.write("second", 6);
        sink.done();
        return true;
      });
    });
    s.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
        sink.write("part", 4);
        return false;  // drops the connection before the last chunk
      });
    });
  });
  HttpClient client({.timeout = 5s});

  auto stream = client.open_stream({.url = server.url("/pause")});
  ASSERT_TRUE(stream) << stream.error().text();
  auto first = stream->next(2s);
  ASSERT_TRUE(std::holds_alternative<HttpBodyStream::Chunk>(first));
  EXPECT_EQ(std::get<HttpBodyStream::Chunk>(first).bytes, "first");
  auto start = Clock::now();
  EXPECT_TRUE(std::holds_alternative<HttpBodyStream::TimedOut>(stream->next(50ms)));
  EXPECT_GE(since(start), 45ms);
  EXPECT_LT(since(start), 250ms);
  auto rest = stream->read_all();
  ASSERT_TRUE(rest) << rest.error().text();
  EXPECT_EQ(*rest, "second");

  auto cut = client.open_stream({.url = server.url("/cut")});
  ASSERT_TRUE(cut) << cut.error().text();
  std::string body;
  HttpBodyStream::Item item;
  for (item = cut->next(2s); std::holds_alternative<HttpBodyStream::Chunk>(item);
       item = cut->next(2s))
    body += std::get<HttpBodyStream::Chunk>(item).bytes;
  EXPECT_EQ(body, "part");
  ASSERT_TRUE(std::holds_alternative<HttpError>(item));
  EXPECT_EQ(std::get<HttpError>(item).kind(), Kind::Body);
}

TEST(HttpClientTest, DroppingStreamEndsTransfer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool provider_ended = false;
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/plain",
          [&](size_t, httplib::DataSink& sink) {
            const std::string block(1024, 'x');
            for (int i = 0; i < 1000 && !server.quitting(); ++i) {
              if (!sink.write(block.data(), block.size())) break;
              std::this_thread::sleep_for(5ms);
            }
            return false;
          },
          [&](bool) {
            std::lock_guard lock(mutex);
            provider_ended = true;
            changed.notify_all();
          });
    });
  });
  HttpClient client({.timeout = 10s});
  {
    auto stream = client.open_stream({.url = server.url("/endless")});
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE(std::holds_alternative<HttpBodyStream::Chunk>(stream->next(2s)));
    auto start = Clock::now();
    stream = std::unexpected(HttpError(Kind::Cancelled, "dropped"));
    EXPECT_LT(since(start), 200ms);
  }
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 3s, [&] { return provider_ended; }))
      << "the server kept sending after the stream was dropped";
}

TEST(HttpClientTest, StopTokenCancelsRequest) {
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
      nap(server, 5s);
      res.set_content("late", "text/plain");
    });
  });
  HttpClient client({.timeout = 10s});

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  auto response = client.send({.url = server.url("/hang")}, stop.get_token());
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind(), Kind::Cancelled);
  EXPECT_EQ(response.error().text(), "request cancelled");
  EXPECT_LT(since(start), 800ms);

  auto already = client.send({.url = server.url("/hang")}, stop.get_token());
  ASSERT_FALSE(already);
  EXPECT_EQ(already.error().kind(), Kind::Cancelled);
}

TEST(HttpClientTest, ServesManyThreadsAndReusesConnections) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_param_value("n"), "text/plain");
    });
    s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
  });
  HttpClient client({.timeout = 5s, .connect_timeout = 2s});

  std::atomic<int> failures = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          std::string n = fmt::format("{}-{}", t, i);
          auto response = client.send({.url = server.url("/echo?n=" + n)});
          if (!response || response->status != 200 || response->body != n) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);

  // A fresh client: the server closes a connection after a few requests.
  HttpClient fresh;
  auto first = fresh.send({.url = server.url("/port")});
  auto second = fresh.send({.url = server.url("/port")});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, second->body) << "the second request should reuse the connection";
}

TEST(HttpClientTest, ErrorTextsKeepSecretsOut) {
  LoopbackServer server([&](httplib::Server& s) {
    s.Get(R"(/slow/.*)", [&](const httplib::Request&, httplib::Response& res) {
      nap(server, 2s);
      res.set_content("late", "text/plain");
    });
  });
  RefusingPort refusing;
  const std::string secret_path = "/bot123456:SECRET-token/getUpdates?offset=SECRET-query";

  struct Case {
    std::string name;
    HttpRequest request;
    Kind kind;
    std::string text_prefix;
  };
  std::vector<Case> cases = {
      {"refused",
       {.url = fmt::format("http://127.0.0.1:{}{}", refusing.port(), secret_path)},
       Kind::Connect,
       "error trying to connect: Connection refused"},
      {"timeout",
       {.url = server.url("/slow" + secret_path), .timeout = 100ms},
       Kind::Timeout,
       "operation timed out"},
      {"header value",
       HttpRequest{.url = server.url(secret_path)}.header("X-Key", "SECRET-value\r\nX-Evil: 1"),
       Kind::Request, "invalid header value"},
      {"bad port", {.url = "http://127.0.0.1:99999" + secret_path}, Kind::Request, "invalid URL"},
      {"scheme", {.url = "ftp://127.0.0.1" + secret_path}, Kind::Request, "unsupported URL scheme"},
  };
  HttpClient client({.timeout = 5s, .connect_timeout = 1s});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.request.bearer_auth("SECRET-bearer");
    auto response = client.send(c.request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), c.kind);
    EXPECT_TRUE(response.error().text().starts_with(c.text_prefix)) << response.error().text();
    EXPECT_EQ(response.error().text().find("SECRET"), std::string::npos) << response.error().text();
    EXPECT_EQ(response.error().text().find("bot123456"), std::string::npos);
  }
}

// curl quotes a proxy it cannot use whole, user info and path included. The
// proxy is refused before any connection is tried.
TEST(HttpClientTest, ProxyErrorTextsKeepTheProxyUrlOut) {
  RefusingPort refusing;
  struct Case {
    std::string proxy;
    std::string text;
  };
  const Case cases[] = {
      {"bogus://user:SECRET-pw@127.0.0.1:9/bot123456:SECRET-token/getUpdates",
       "error trying to connect: Unsupported proxy scheme for '<url>'"},
      {"user:SECRET-pw@bad host:9",
       "error trying to connect: Unsupported proxy syntax in '<userinfo>@bad host:9'"},
  };
  talvoren::testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  talvoren::testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    talvoren::testing::ScopedEnv proxy("http_proxy", c.proxy);
    HttpClient client({.timeout = 5s, .connect_timeout = 1s});
    auto response =
        client.send({.url = fmt::format("http://127.0.0.1:{}/bot123456:SECRET-token/getUpdates",
                                        refusing.port())});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind(), Kind::Connect);
    EXPECT_EQ(response.error().text(), c.text);
  }
}

TEST(CurlLibraryTest, MissingLibraryIsReportedByName) {
  auto missing = CurlLibrary::load("libtalvoren-missing.so.4");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot load libtalvoren-missing.so.4: "))
      << missing.error();

  auto present = curl_library();
  ASSERT_TRUE(present) << present.error();
  EXPECT_EQ(*present, *curl_library()) << "loaded once";
}

}  // namespace
}  // namespace talvoren::support
