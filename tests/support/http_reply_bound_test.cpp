#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/loopback_server.hpp"
#include "support/http.hpp"

namespace talvoren::support {
namespace {

using namespace std::chrono_literals;

// A reply body within the request's bound comes whole, whatever the status;
// a longer, cut or endless one fails.
TEST(HttpReplyBound, KeepsReplyBodiesUpToTheLimit) {
  testing::LoopbackServer server([](httplib::Server& s) {
    s.Post("/small", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(std::string(1000, 'a'), "text/plain");
    });
    s.Post("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'b'), "text/plain");
    });
    s.Post("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(500, "text/plain",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write("partial", 7);
                                 return false;
                               });
    });
    s.Post("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(5ms);
        return sink.write("x", 1);
      });
    });
  });
  HttpClient client(HttpClientOptions{300ms, {}});
  auto request = [&](std::string path, std::size_t max_bytes) {
    HttpRequest r;
    r.method = "POST";
    r.url = server.url(path);
    r.max_body_bytes = max_bytes;
    return r;
  };

  const auto small = client.send(request("/small", 1000));
  ASSERT_TRUE(small.has_value()) << small.error().text();
  EXPECT_EQ(small->status, 404);
  EXPECT_EQ(small->body, std::string(1000, 'a'));

  const auto large = client.send(request("/large", 1000));
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().kind(), HttpError::Kind::Body);
  EXPECT_EQ(large.error().text(), "response body exceeds 1000 bytes");

  const auto cut = client.send(request("/cut", 1000));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), HttpError::Kind::Body);

  const auto endless = client.send(request("/endless", 1 << 20));
  ASSERT_FALSE(endless.has_value());
  EXPECT_TRUE(endless.error().is_timeout()) << endless.error().text();
}

}  // namespace
}  // namespace talvoren::support
