#include "support/unix_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/test_util.hpp"

namespace talvoren::support {
namespace {

using namespace std::chrono_literals;
using talvoren::testing::TempDir;

int listen_on(const std::filesystem::path& path, bool listening = true) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

// A one-connection server: reads the request to end of stream, then lets
// `reply` write to the connection.
class OneShotServer {
 public:
  OneShotServer(const std::filesystem::path& path, std::function<void(int)> reply)
      : listener_(listen_on(path)), thread_([this, reply] {
          int conn = ::accept(listener_, nullptr, nullptr);
          char buffer[1024];
          ssize_t n;
          while ((n = ::read(conn, buffer, sizeof buffer)) > 0) request_.append(buffer, n);
          reply(conn);
          ::close(conn);
        }) {}
  ~OneShotServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  const std::string& request() const { return request_; }  // after join
  void join() { thread_.join(); }

 private:
  int listener_;
  std::string request_;
  std::thread thread_;
};

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(UnixStream, RequestAndLineByLineReply) {
  TempDir dir;
  auto path = dir / "d.sock";
  {
    OneShotServer server(path, [](int conn) { send_text(conn, "first\nsecond\nlast"); });
    auto stream = UnixStream::connect(path, 1000ms);
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE(stream->write_all("{\"action\":\"health\"}\n", 1000ms).has_value());
    ASSERT_TRUE(stream->shutdown_write().has_value());
    EXPECT_EQ(stream->read_line(1000ms).value_or("?"), "first\n");
    EXPECT_EQ(stream->read_line(1000ms).value_or("?"), "second\n");
    EXPECT_EQ(stream->read_line(1000ms).value_or("?"), "last");
    EXPECT_EQ(stream->read_line(1000ms).value_or("?"), "");
    server.join();
    EXPECT_EQ(server.request(), "{\"action\":\"health\"}\n");
  }
}

TEST(UnixStream, ReadLineTimesOutWhenNothingArrives) {
  TempDir dir;
  auto path = dir / "d.sock";
  int listener = listen_on(path);
  auto stream = UnixStream::connect(path, 1000ms);
  ASSERT_TRUE(stream.has_value()) << stream.error();
  auto started = std::chrono::steady_clock::now();
  auto line = stream->read_line(150ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error(), "timed out");
  ::close(listener);
}

TEST(UnixStream, ConnectFailuresAreOsErrorTexts) {
  TempDir dir;
  int bound_only = listen_on(dir / "idle.sock", false);
  struct Case {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {dir / "missing.sock", "No such file or directory (os error 2)"},
      {dir / "idle.sock", "Connection refused (os error 111)"},
      {std::string(200, 'x'), "File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    auto stream = UnixStream::connect(c.path, 500ms);
    ASSERT_FALSE(stream.has_value()) << c.path;
    EXPECT_EQ(stream.error(), c.error) << c.path;
  }
  ::close(bound_only);
}

}  // namespace
}  // namespace talvoren::support
