// The real binary's `serve` command with a Discord bot configured, in a
// temporary HOME; a listening socket stands in for every proxy, so any
// attempt to reach the network would show as a connection there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/run_home.hpp"
#include "common/test_util.hpp"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testing::read_file;

// A socket that listens on 127.0.0.1 and is never served: connections to it
// queue up and can be counted afterwards.
class Tripwire {
 public:
  // The zeroed address has port 0, so bind takes any free loopback port and getsockname reads back
  // which one. Any failing step throws, so no test runs without a tripwire. The socket is
  // non-blocking so that connections() can drain the queue without waiting.
  Tripwire() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length))
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
  }
  ~Tripwire() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Accepts and closes each queued connection until accept fails. On this non-blocking socket that
  // happens as soon as the queue is empty, so the count covers connections queued since the last
  // call.
  int connections() const {
    int count = 0;
    for (int fd; (fd = accept(fd_, nullptr, nullptr)) >= 0; ++count) close(fd);
    return count;
  }

 private:
  int fd_;
  int port_ = 0;
};

// status stays -1 when the program could not be started or did not exit normally. out and err hold
// the whole output files once the program has stopped.
struct ServeRun {
  int status = -1;
  std::string out, err;
};

class ServeDiscordTest : public ::testing::Test {
 protected:
  // Every test starts from a run home whose model URL is a loopback address; the platform sections
  // are appended to its config afterwards.
  ServeDiscordTest() { testing::prepare_run_home(home_.path(), "http://127.0.0.1:9/v1"); }

  // Reads the current file and writes it back with text added, so the settings written by
  // prepare_run_home stay ahead of the new sections.
  void add_config(const std::string& text) {
    const auto path = home_.path() / ".config" / "talvoren" / "config.toml";
    testing::write_file(path, read_file(path) + text);
  }

  // Runs `serve` until standard output holds every one of `ready`, then
  // interrupts it. Every proxy variable names `proxy`.
  ServeRun serve_until(const std::vector<std::string>& ready, const std::string& proxy) {
    const auto out_path = home_ / "out.txt";
    const auto err_path = home_ / "err.txt";
    // Each spelling of the proxy variables, lower and upper case, carries the same URL, so
    // whichever one the binary reads leads to proxy.
    const std::map<std::string, std::optional<std::string>> env = {
        {"HOME", home_.path().string()},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"PATH", testing::bin_dir(home_.path()).string() + ":/usr/bin:/bin"},
        {"TALVOREN_LOG", "debug"},
        {"TALVOREN_CONFIG", std::nullopt},
        {"NO_COLOR", "1"},
        {"https_proxy", proxy},
        {"HTTPS_PROXY", proxy},
        {"http_proxy", proxy},
        {"all_proxy", proxy},
        {"ALL_PROXY", proxy},
        {"no_proxy", std::nullopt},
        {"NO_PROXY", std::nullopt}};
    const pid_t pid = testing::start_program({TALVOREN_BINARY, "serve"}, env, out_path, err_path);
    ServeRun run;
    // A failed start returns status -1, which fails the tests' check for 0.
    if (pid < 0) return run;
    auto all_ready = [&] {
      const std::string out = read_file(out_path);
      for (const auto& line : ready)
        if (out.find(line) == std::string::npos) return false;
      return true;
    };
    // After 30 s the program is interrupted anyway, and the missing lines then show up in the
    // failing expectations.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!all_ready() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    // SIGINT plays the part of Ctrl-C; the command is expected to catch it, shut the gateway down
    // and exit 0.
    kill(pid, SIGINT);
    int status = 0;
    // A process ended by the signal itself is not WIFEXITED, so status stays -1.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
  }

  testing::TempDir home_;
  Tripwire tripwire_;
};

// Where each of `lines` first appears in `text`, in order; npos when missing.
std::vector<std::size_t> positions(const std::string& text, const std::vector<std::string>& lines) {
  // npos is the largest size_t, so a missing line sorts last and is_sorted alone cannot catch it.
  // Callers therefore check presence separately.
  std::vector<std::size_t> out;
  for (const auto& line : lines) out.push_back(text.find(line));
  return out;
}

// Logged once Ctrl-C is taken by the command rather than ending the process.
constexpr const char* kServing = "Gateway serve loop started — listening for messages";
constexpr const char* kNoChannels =
    " WARN talvoren_platform::discord: No guild channels discovered — Discord adapter will listen "
    "for no channels";

TEST_F(ServeDiscordTest, WithoutGuildIdListensQuietlyUntilInterrupted) {
  // Only a bot token and no guild id, so the adapter discovers no channels.
  add_config("\n[platform.discord]\nbot_token = \"MTIz.SECRETDISCORD\"\n");
  const ServeRun run = serve_until({kNoChannels, kServing}, tripwire_.url());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> expected = {
      " INFO talvoren: Discord platform added",
      " INFO talvoren_platform::discord: Starting Discord REST polling adapter",
      " INFO talvoren_platform::discord: Discord polling loop spawned with 0 channels",
      " INFO talvoren_gateway: Gateway started with 1 platform(s)",
      " INFO talvoren: Shutting down gateway...",
  };
  for (const auto& line : expected)
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_NE(run.out.find(kNoChannels), std::string::npos) << run.out;
  const auto at = positions(run.out, expected);
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << run.out;
  EXPECT_EQ(run.out.find("Telegram"), std::string::npos);
  EXPECT_EQ(run.out.find("SECRETDISCORD"), std::string::npos);
  EXPECT_EQ(run.err.find("SECRETDISCORD"), std::string::npos);
  // No queued connection means nothing went through the proxy: with no channels nothing was
  // fetched, even with debug logging on.
  EXPECT_EQ(tripwire_.connections(), 0);
}

TEST_F(ServeDiscordTest, TelegramIsAddedBeforeDiscord) {
  add_config(
      "\n[platform.telegram]\nbot_token = \"123456:SECRETTELEGRAM\"\n"
      "\n[platform.discord]\nbot_token = \"MTIz.SECRETDISCORD\"\n");
  // The Telegram poll is refused at a proxy port where nothing listens.
  std::string refusing;
  {
    // Leaving this scope closes the socket, so its port is known, nothing listens on it any more,
    // and a connection to it is refused.
    Tripwire closed;
    refusing = closed.url();
  }
  // The Telegram retry line shows that the poll was attempted and refused before the run is
  // interrupted.
  const ServeRun run =
      serve_until({kNoChannels, kServing, "Telegram poll error, retrying in 5s"}, refusing);
  EXPECT_EQ(run.status, 0) << run.err;
  const auto at = positions(
      run.out, {" INFO talvoren: Telegram platform added", " INFO talvoren: Discord platform added",
                "Platform 'telegram' started successfully",
                "Platform 'discord' started successfully", "Gateway started with 2 platform(s)"});
  // Each line must be present: a missing one would be npos and could still leave the vector
  // sorted.
  EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << run.out;
  // Telegram is added and started before Discord, and both start before the gateway reports 2
  // platforms.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << run.out;
  for (const char* token : {"SECRETTELEGRAM", "SECRETDISCORD"}) {
    EXPECT_EQ(run.out.find(token), std::string::npos) << token;
    EXPECT_EQ(run.err.find(token), std::string::npos) << token;
  }
  EXPECT_EQ(run.out.find("Discord GET"), std::string::npos);
}

}  // namespace
}  // namespace talvoren
