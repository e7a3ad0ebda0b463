#include "support/unix_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <thread>

#include "common/test_util.hpp"
#include "support/text.hpp"

namespace talvoren::support {
namespace {

using namespace std::chrono_literals;
using talvoren::testing::TempDir;

// One line as `read_line_chunks` reads it, its chunks joined; a long line
// spans several chunks.
std::expected<std::string, UnixStreamError> read_line(UnixStream& stream,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t max_bytes = kMaxLineBytes) {
  auto chunks = stream.read_line_chunks(timeout, std::size_t{1} << 20, max_bytes);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  std::string line;
  for (const MappedText& chunk : *chunks) line += chunk;
  return line;
}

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
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    ASSERT_TRUE(stream->write_all("{\"action\":\"health\"}\n", 1000ms).has_value());
    ASSERT_TRUE(stream->shutdown_write().has_value());
    EXPECT_EQ(read_line(*stream, 1000ms).value_or("?"), "first\n");
    EXPECT_EQ(read_line(*stream, 1000ms).value_or("?"), "second\n");
    EXPECT_EQ(read_line(*stream, 1000ms).value_or("?"), "last");
    EXPECT_EQ(read_line(*stream, 1000ms).value_or("?"), "");
    server.join();
    EXPECT_EQ(server.request(), "{\"action\":\"health\"}\n");
  }
}

TEST(UnixStream, ReadLineTimesOutWhenNothingArrives) {
  TempDir dir;
  auto path = dir / "d.sock";
  int listener = listen_on(path);
  auto stream = UnixStream::connect(path, 1000ms);
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  auto started = std::chrono::steady_clock::now();
  auto line = read_line(*stream, 150ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error().kind(), UnixStreamError::Kind::Timeout);
  EXPECT_EQ(line.error().text(), "timed out");
  ::close(listener);
}

// Writes `chunk` over and over, `gap` apart, until the reader goes away.
std::function<void(int)> endless(std::string chunk, std::chrono::milliseconds gap) {
  return [chunk = std::move(chunk), gap](int conn) {
    while (::send(conn, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
      if (gap > 0ms) std::this_thread::sleep_for(gap);
  };
}

TEST(UnixStream, ReadLineBoundsTimeAndSizeAgainstAPeerThatNeverEndsTheLine) {
  struct Case {
    std::string name;
    std::function<void(int)> peer;
    std::chrono::milliseconds timeout;
    std::size_t max_bytes;
    std::string error;  // either error will do when empty
  };
  const std::vector<Case> cases = {
      {"streams past the bound", endless(std::string(65536, 'x'), 0ms), 10s, 1 << 20,
       std::string(kLineTooLong)},
      // Never idle: only a deadline checked on every pass stops it.
      {"streams without end", endless(std::string(65536, 'x'), 0ms), 300ms, kMaxLineBytes, ""},
      {"trickles", endless("x", 100ms), 350ms, kMaxLineBytes, std::string(kTimedOut)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "d.sock";
    OneShotServer server(path, c.peer);
    auto stream = UnixStream::connect(path, 1000ms);
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    ASSERT_TRUE(stream->shutdown_write().has_value());
    const auto started = std::chrono::steady_clock::now();
    auto line = read_line(*stream, c.timeout, c.max_bytes);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(line.has_value()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(line.error().text(), c.error) << c.name;
      EXPECT_EQ(line.error().kind(), c.error == kTimedOut ? UnixStreamError::Kind::Timeout
                                                          : UnixStreamError::Kind::LineTooLong);
    }
    EXPECT_NE(line.error().kind(), UnixStreamError::Kind::Os) << line.error().text();
    EXPECT_LT(took, std::min<std::chrono::milliseconds>(c.timeout, 5s) + 1s) << c.name;
    *stream = UnixStream();  // the peer's next write fails, and it ends
  }
}

TEST(UnixStream, ReadLineReadsALongLineWhole) {
  TempDir dir;
  auto path = dir / "d.sock";
  const std::string big(10 << 20, 'y');
  OneShotServer server(path, [&](int conn) { send_text(conn, big + "\nrest"); });
  auto stream = UnixStream::connect(path, 1000ms);
  ASSERT_TRUE(stream.has_value()) << stream.error().text();
  ASSERT_TRUE(stream->shutdown_write().has_value());
  auto line = read_line(*stream, 10s);
  ASSERT_TRUE(line.has_value()) << line.error().text();
  EXPECT_EQ(line->size(), big.size() + 1);
  EXPECT_EQ(*line, big + "\n");
  // A line exactly at the bound is no longer than it.
  EXPECT_EQ(read_line(*stream, 1s, 4).value_or("?"), "rest");
}

// Characters of one to four bytes, read in chunks smaller than the widest:
// the line comes whole, in chunks of at most four bytes (or the size asked
// for) that each hold whole characters, and nothing after it is taken.
// Unbounded is `SIZE_MAX`.
TEST(UnixStream, ReadsALineInChunksOfAnySize) {
  const std::string line = "ab\xe2\x82\xac\xf0\x9f\x98\x80z\n";  // "ab€😀z\n"
  for (const std::size_t max_bytes : {kMaxLineBytes, SIZE_MAX}) {
    for (std::size_t chunk_bytes = 1; chunk_bytes <= 5; ++chunk_bytes) {
      SCOPED_TRACE(::testing::Message()
                   << "chunk_bytes " << chunk_bytes << ", max_bytes " << max_bytes);
      TempDir dir;
      OneShotServer server(dir / "d.sock", [&](int conn) { send_text(conn, line + "rest"); });
      auto stream = UnixStream::connect(dir / "d.sock", 1000ms);
      ASSERT_TRUE(stream.has_value()) << stream.error().text();
      ASSERT_TRUE(stream->shutdown_write().has_value());
      auto chunks = stream->read_line_chunks(1000ms, chunk_bytes, max_bytes);
      ASSERT_TRUE(chunks.has_value()) << chunks.error().text();
      std::string joined;
      for (const MappedText& chunk : *chunks) {
        EXPECT_FALSE(chunk.empty());
        EXPECT_LE(chunk.size(), std::max(chunk_bytes, kMinLineChunkBytes));
        EXPECT_TRUE(is_valid_utf8(chunk)) << chunk;
        joined += chunk;
      }
      EXPECT_EQ(joined, line);
      EXPECT_EQ(read_line(*stream, 1000ms).value_or("?"), "rest");
    }
  }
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
    EXPECT_EQ(stream.error().text(), c.error) << c.path;
    EXPECT_EQ(stream.error().kind(), UnixStreamError::Kind::Os) << c.path;
  }
  ::close(bound_only);
}

}  // namespace
}  // namespace talvoren::support
