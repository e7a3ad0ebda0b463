/*
 * Checks send_bounded against a loopback HTTP server. A body at the limit is returned with its
 * status, even a 404. A larger body fails as a Body error naming the limit, and so does one that
 * ends before its declared length. An endless chunked body ends in a timeout, from the 300 ms
 * given to the client.
 */
#include "platform/bounded_reply.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/loopback_server.hpp"

namespace talvoren::platform {
namespace {

using namespace std::chrono_literals;
using support::HttpError;

TEST(BoundedReply, KeepsReplyBodiesUpToTheLimit) {
  testing::LoopbackServer server([](httplib::Server& s) {
    s.Post("/small", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(std::string(1000, 'a'), "text/plain");
    });
    s.Post("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'b'), "text/plain");
    });
    s.Post("/cut", [](const httplib::Request&, httplib::Response& res) {
      // Declares 500 bytes but writes 7 and then returns false, so the connection ends before the
      // promised length arrives.
      res.set_content_provider(500, "text/plain",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write("partial", 7);
                                 return false;
                               });
    });
    s.Post("/endless", [&](const httplib::Request&, httplib::Response& res) {
      // Sends one byte every 5 ms without end. Reaching 1 MiB would take over an hour, so the
      // client's timeout must end the read first.
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(5ms);
        return sink.write("x", 1);
      });
    });
  });
  support::HttpClient client(support::HttpClientOptions{300ms, {}});
  auto request = [&](std::string path) {
    support::HttpRequest r;
    r.method = "POST";
    r.url = server.url(path);
    return r;
  };

  // Exactly 1000 bytes passes a limit of 1000, so the limit is inclusive.
  const auto small = send_bounded(client, request("/small"), 1000);
  ASSERT_TRUE(small.has_value()) << small.error().text();
  EXPECT_EQ(small->status, 404);
  EXPECT_EQ(small->body, std::string(1000, 'a'));

  const auto large = send_bounded(client, request("/large"), 1000);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().kind(), HttpError::Kind::Body);
  EXPECT_EQ(large.error().text(), "response body exceeds 1000 bytes");

  const auto cut = send_bounded(client, request("/cut"), 1000);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), HttpError::Kind::Body);

  const auto endless = send_bounded(client, request("/endless"), 1 << 20);
  ASSERT_FALSE(endless.has_value());
  EXPECT_TRUE(endless.error().is_timeout()) << endless.error().text();
}

}  // namespace
}  // namespace talvoren::platform
