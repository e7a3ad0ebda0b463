/*
 * Tests BrowserClient's exchange with the daemon over a Unix socket. It checks where the socket
 * path comes from, how send_command frames one JSON request line and reads one reply line, and how
 * each kind of failure becomes a BrowserError with a fixed display text. ScriptedDaemon serves
 * scripted replies, optionally after a delay, under a temporary HOME set by the fixture, while raw
 * sockets from listen_unix model listeners that never accept or have gone. check_response, the
 * error constructors and check_daemon_socket are tested on their own.
 */
#include "browser/client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/scripted_daemon.hpp"
#include "common/test_util.hpp"
#include "support/os_error.hpp"
#include "support/unix_socket.hpp"

namespace talvoren::browser {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedDaemon;
using testing::ScriptedReply;

class BrowserClientTest : public ::testing::Test {
 protected:
  // home is declared first, so both environment overrides and socket can be built from its path.
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::ScopedEnv config_env{"XDG_CONFIG_HOME", (home.path() / ".config").string()};
  std::filesystem::path socket = home.path() / ".camoufox-browser" / "default.sock";
};

// The default session's socket is default.sock in a directory under HOME, with a 30-second
// timeout; with_session gives a client whose socket sits beside it, named after the new session.
TEST_F(BrowserClientTest, NewClientUsesTheDefaultSessionUnderHome) {
  const BrowserClient client;
  EXPECT_EQ(client.transport.session, "default");
  EXPECT_EQ(client.transport.socket_path, socket);
  EXPECT_EQ(client.timeout, 30s);

  const BrowserClient work = client.with_session("work");
  EXPECT_EQ(work.transport.session, "work");
  EXPECT_EQ(work.transport.socket_path, socket.parent_path() / "work.sock");
  EXPECT_EQ(default_socket_path("x"), socket.parent_path() / "x.sock");
}

TEST_F(BrowserClientTest, SendsOneLineAndHalfCloses) {
  ScriptedDaemon daemon(socket, {{R"({"id":"z","success":true,"data":{"k":1}})"
                                  "\n"}});
  // The callback sets fields on the DaemonCommand before it is written; they appear after id and
  // action in the sent line.
  auto reply = BrowserClient().send_command("snapshot", [](DaemonCommand& c) {
    c.interactive = true;
    c.compact = false;
  });
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(reply->id, "z");
  EXPECT_EQ(*reply->data, nlohmann::json({{"k", 1}}));

  // The stand-in reads until end of input, so seeing the line proves the half-close.
  const auto received = daemon.received();
  ASSERT_EQ(received.size(), 1u);
  const std::string& line = received[0];
  // The generated id starts with "t", which without_id-style checks rely on.
  ASSERT_TRUE(line.starts_with(R"({"id":"t)")) << line;
  EXPECT_TRUE(line.ends_with(R"(","action":"snapshot","interactive":true,"compact":false})"
                             "\n"))
      << line;
  // A single newline at the very end: the request is exactly one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

struct ExchangeCase {
  const char* name;
  std::string reply;
  std::chrono::milliseconds delay;
  std::string expected;  // the reply's id, or the error's display text
};
// The case's name, where the test list would otherwise show its bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class ExchangeTest : public BrowserClientTest,
                     public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTest, EndsAsScripted) {
  const auto& c = GetParam();
  ScriptedDaemon daemon(socket, {{c.reply, c.delay}});
  BrowserClient client;
  // A 300 ms timeout makes the 2000 ms SlowReply case time out, while the others finish.
  client.timeout = 300ms;
  auto reply = client.send_command("tab_list");
  const std::string outcome = reply ? "id " + reply->id : reply.error().display();
  EXPECT_EQ(outcome, c.expected);
}

// The cases show that only the first line is read, and that the reply is read to end of input when
// no line end comes. Surrounding blanks and a carriage return are allowed. An empty reply, a bare
// line end and duplicate keys are daemon errors, and the parse errors quote the payload after the
// dash. Bytes that are not UTF-8 give an IO error instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeTest,
    ::testing::Values(
        ExchangeCase{"CloseWithoutWriting", "", 0ms, "Daemon error: Empty response"},
        ExchangeCase{"LineFeedOnly", "\n", 0ms,
                     "Daemon error: Parse: syntax error while parsing value - unexpected end of "
                     "input; expected '[', '{', or a literal at line 1 column 0 — payload: "},
        ExchangeCase{"NoFinalLineFeed", R"({"id":"a","success":true})", 0ms, "id a"},
        ExchangeCase{"BlanksAndCarriageReturn", " \t{\"id\":\"b\",\"success\":true} \r\n", 0ms,
                     "id b"},
        ExchangeCase{"TwoLines", "{\"id\":\"c\",\"success\":true}\nnot json\n", 0ms, "id c"},
        ExchangeCase{"SlowReply", "{\"id\":\"d\",\"success\":true}\n", 2000ms,
                     "Daemon error: Response timeout"},
        ExchangeCase{"DuplicateKeys", "{\"id\":\"e\",\"success\":true,\"success\":true}\n", 0ms,
                     "Daemon error: Parse: duplicate field `success` at line 1 column 34 — "
                     "payload: {\"id\":\"e\",\"success\":true,\"success\":true}"},
        ExchangeCase{"NotUtf8", "{\"id\":\"\xff\",\"success\":true}\n", 0ms,
                     "IO error: stream did not contain valid UTF-8"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BrowserClientTest, ALineWithoutEndIsCutOffAtItsBound) {
  // kMaxLineBytes plus one byte with no line end passes the bound, so reading stops with an error
  // naming that bound.
  ScriptedDaemon daemon(socket, {{std::string(support::kMaxLineBytes + 1, 'x')}});
  auto reply = BrowserClient().send_command("tab_list");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display(),
            "Daemon error: Response too long (over 67108864 bytes without a line end)");
}

// A reply of several megabytes arrives in chunks; it reads as the whole line
// does, also where a chunk ends inside a character or white space.
TEST_F(BrowserClientTest, AReplyInManyChunksReadsAsTheWholeLine) {
  // Renders a reply or its error, so the chunked read and the direct parse compare as text.
  const auto outcome = [](const std::expected<DaemonResponse, BrowserError>& reply) {
    return reply ? "id " + reply->id + " data " + reply->data->dump() : reply.error().display();
  };
  std::string text;
  // 1,200,000 two-byte characters make 2.4 MB per copy of the text.
  for (int i = 0; i < 1200000; ++i) text += "\xc3\xa9";  // é, at odd offsets: cut by chunks
  const std::string ideographic_space = "\xe3\x80\x80";
  // The first line is wrapped in a non-ASCII space; the second lacks a closing quote and brace.
  // Each is judged against DaemonResponse::parse of the same line, whatever that returns.
  const std::string lines[] = {
      ideographic_space + R"( {"id":"big","success":true,"data":")" + text + "\"}" +
          ideographic_space + "\n",
      R"({"id":"cut","success":true,"data":")" + text + text + " \n",
  };
  for (const std::string& line : lines) {
    ScriptedDaemon daemon(socket, {{line}});
    const std::string read = outcome(BrowserClient().send_command("snapshot"));
    const std::string whole = outcome(DaemonResponse::parse(line));
    EXPECT_EQ(read.size(), whole.size()) << read.substr(0, 300);
    EXPECT_TRUE(read == whole) << read.substr(0, 300) << "\n" << whole.substr(0, 300);
  }
}

TEST_F(BrowserClientTest, MissingSocketIsAnIoErrorAtOnce) {
  // With no socket file the connect fails at once, and the error is Io with the OS text for
  // ENOENT, not a timeout.
  auto reply = BrowserClient().send_command("tab_list");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind(), BrowserError::Kind::Io);
  EXPECT_EQ(reply.error().display(), "IO error: " + support::os_error_text(ENOENT));
}

TEST_F(BrowserClientTest, PendingConnectionIsSocketNotFound) {
  // A listener that never accepts, with its backlog already full.
  const int listener = testing::listen_unix(socket, 0);
  const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  BrowserClient client;
  // After the 100 ms connect_timeout, the pending connect is reported as socket not found, with
  // the socket's path.
  client.connect_timeout = 100ms;
  auto reply = client.send_command("tab_list");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().display(), "Socket not found: " + socket.string());
  ::close(filler);
  ::close(listener);
}

TEST_F(BrowserClientTest, ClientIsReusableAfterAFailure) {
  // The replies answer successive connections: the first exchange gets an empty reply and fails,
  // and the second succeeds on the same const client.
  ScriptedDaemon daemon(socket, {{""}, {"{\"id\":\"ok\",\"success\":true}\n"}});
  const BrowserClient client;
  EXPECT_FALSE(client.send_command("tab_list").has_value());
  auto second = client.send_command("tab_list");
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(second->id, "ok");
}

TEST(CheckResponseTest, TurnsTheReplyIntoDataOrAnError) {
  // A successful reply yields its data; the error text alongside it is ignored.
  auto data = BrowserClient::check_response({"t", true, nlohmann::json{{"a", 1}}, "ignored"});
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, nlohmann::json({{"a", 1}}));

  auto missing = BrowserClient::check_response({"t", true, std::nullopt, std::nullopt});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Daemon response missing 'data' field");

  // A failed reply reports its error text even when data is present; without any error text it
  // becomes "Unknown error".
  auto failed = BrowserClient::check_response({"t", false, nlohmann::json(1), "no tab"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Daemon error: no tab");

  auto unknown = BrowserClient::check_response({"t", false, std::nullopt, std::nullopt});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "Daemon error: Unknown error");
}

TEST(BrowserErrorTest, DisplayTexts) {
  EXPECT_EQ(BrowserError::io("Broken pipe (os error 32)").display(),
            "IO error: Broken pipe (os error 32)");
  EXPECT_EQ(BrowserError::daemon("x").display(), "Daemon error: x");
  EXPECT_EQ(BrowserError::socket_not_found("/s.sock").display(), "Socket not found: /s.sock");
  EXPECT_EQ(BrowserError::missing_data().display(), "Daemon response missing 'data' field");
  EXPECT_EQ(BrowserError::tab_not_found("3").display(), "Tab not found: 3");
  EXPECT_EQ(BrowserError::navigation("x").display(), "Navigation failed: x");
  EXPECT_EQ(BrowserError::snapshot_unavailable().display(), "Snapshot unavailable");
  EXPECT_EQ(BrowserError::http("500").display(), "HTTP error: 500");
}

TEST_F(BrowserClientTest, SocketProbe) {
  EXPECT_FALSE(check_daemon_socket("default"));  // no socket file: no connection tried

  // listen_unix creates the socket file, and closing the descriptor leaves the file with nothing
  // listening, which the probe must report as unreachable.
  const int stale = testing::listen_unix(socket);
  ::close(stale);  // the file stays, nothing listens
  ASSERT_TRUE(std::filesystem::exists(socket));
  EXPECT_FALSE(check_daemon_socket("default"));
  std::filesystem::remove(socket);

  const int listening = testing::listen_unix(socket);
  // A live listener answers within 200 ms, while the "other" session has no socket file.
  EXPECT_TRUE(check_daemon_socket("default", 200ms));
  EXPECT_FALSE(check_daemon_socket("other"));
  ::close(listening);
}

}  // namespace
}  // namespace talvoren::browser
