// The one-line editor on a real terminal: a pty whose slave side is the
// prompt's input. Keys are typed once the prompt has put the terminal into
// raw mode, as a user types after seeing the prompt.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tui/prompts.hpp"

namespace talvoren::tui {
namespace {

using namespace std::chrono_literals;

// The outcome of one prompt run on the pseudo-terminal.
struct Edit {
  std::optional<std::string> result;
  std::string written;
  bool restored = false;  // line mode is back afterwards
  std::string left;       // what the next reader of the terminal still gets
};

// The typist waits for this before sending keys, so the keys reach a prompt that is already in raw
// mode.
bool in_raw_mode(int fd) {
  termios mode{};
  return ::tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
}

// How the keys are read: by `text_input`, by `secret_input`, or by
// `text_input` whose terminal hangs up once it has read them.
enum class Prompt { Plain, Secret, HangUp };

// FIONREAD reports no pending bytes on the slave side once the prompt has read every key.
bool all_read(int fd) {
  int pending = 0;
  return ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
}

// The prompt runs on this thread with the slave as input, a memory stream as output and stderr for
// errors. A second thread types the keys into the master; in HangUp mode it closes the master once
// the keys are read, which ends input on the slave.
Edit edit(std::string_view label, std::optional<std::string_view> default_text, std::string keys,
          Prompt prompt = Prompt::Plain) {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);

  // The thread captures by reference and may set master to -1; the join below comes before master
  // is used again.
  std::thread typist([&] {
    // Both waits share one deadline; if raw mode has not come within 10 seconds the keys are
    // written anyway.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!in_raw_mode(slave) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    if (::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      std::abort();
    }
    if (prompt == Prompt::HangUp) {
      while (!all_read(slave) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      ::close(master);
      master = -1;
    }
  });
  Edit done;
  const PromptStreams io{slave, out, stderr};
  done.result =
      prompt == Prompt::Secret ? secret_input(label, io) : text_input(label, default_text, io);
  typist.join();
  // Checked after the join, so the prompt's restore has already run.
  done.restored = !in_raw_mode(slave);
  // A zero timeout polls without blocking. After restore the terminal is in line mode again, so
  // only a whole line typed ahead shows up here, and at most 64 bytes of it are taken.
  pollfd ready{slave, POLLIN, 0};
  if (::poll(&ready, 1, 0) == 1) {
    char rest[64];
    const ssize_t count = ::read(slave, rest, sizeof rest);
    if (count > 0) done.left.assign(rest, static_cast<std::size_t>(count));
  }
  std::fclose(out);
  done.written.assign(buffer, length);
  std::free(buffer);
  ::close(slave);
  if (master >= 0) ::close(master);
  return done;
}

// The default text is written first and starts the line. Backspace (0x7f or 0x08) removes a whole
// character and erases each of its columns with "\b \b". Enter is CR or LF. Esc and Ctrl-C cancel
// with nullopt, and Ctrl-C also echoes ^C. Escape sequences are dropped whole, and other C0 and C1
// controls type nothing.
TEST(TextInputTest, Keys) {
  struct Case {
    std::string name;
    std::optional<std::string_view> default_text;
    std::string keys;
    std::optional<std::string> result;
    std::string written;  // after "L: "
  };
  // Trace of "default edited": three Backspaces erase the three characters of "0.7", then "1" is
  // typed, so the result is "1".
  const Case cases[] = {
      {"default taken with Enter", "0.7", "\r", "0.7", "0.7\r\n"},
      {"default edited", "0.7",
       "\x7f\x7f\x7f"
       "1\r",
       "1", "0.7\b \b\b \b\b \b1\r\n"},
      {"a two-byte character goes whole", std::nullopt, "\xc3\xa9\x7f\r", "", "\xc3\xa9\b \b\r\n"},
      {"a wide character is blanked over both its columns", "a", "\xe6\xbc\xa2\x7f\r", "a",
       "a\xe6\xbc\xa2\b\b  \b\b\r\n"},
      {"Backspace on nothing writes nothing", std::nullopt, "\x7f\x08x\r", "x", "x\r\n"},
      {"0x08 is Backspace too", "ab", "\x08\r", "a", "ab\b \b\r\n"},
      {"surrounding blanks are kept", std::nullopt, "  x  \r", "  x  ", "  x  \r\n"},
      {"line feed is Enter", std::nullopt, "y\n", "y", "y\r\n"},
      {"Esc cancels", "0.7", "ab\x1b", std::nullopt, "0.7ab\r\n"},
      {"Ctrl-C cancels", "0.7", "ab\x03", std::nullopt, "0.7ab^C\r\n"},
      {"arrows, Tab and Delete are ignored", std::nullopt, "\x1b[A\t\x1b[3~x\x1b[D\r", "x",
       "x\r\n"},
      {"Ctrl-U and Ctrl-A type nothing", "https://h/v1", "\x15\x01/\r", "https://h/v1/",
       "https://h/v1/\r\n"},
      {"Ctrl-D, Ctrl-Space and Ctrl-\\ type nothing", std::nullopt, std::string("\x04\0\x1cz\r", 5),
       "z", "z\r\n"},
      {"C1 controls type nothing, as C0 ones", std::nullopt,
       "\xc2\x80"
       "a\xc2\x9b"
       "b\xc2\x9f\xc2\xa0\xc2\x85\r",
       "ab\xc2\xa0", "ab\xc2\xa0\r\n"},
      {"Alt with a letter types nothing", std::nullopt,
       "\x1bq\x1b"
       "B.\r",
       ".", ".\r\n"},
  };
  for (const Case& c : cases) {
    const Edit done = edit("L", c.default_text, c.keys);
    EXPECT_EQ(done.result, c.result) << c.name;
    EXPECT_EQ(done.written, "L: " + c.written) << c.name;
    EXPECT_TRUE(done.restored) << c.name;
  }
}

// One star is written per character, not per byte: "sk-", two multi-byte characters and "1" make 6
// characters and so 6 stars.
TEST(TextInputTest, SecretsShowAsOneStarACharacter) {
  // In the second case, two Backspaces erase the two stars, the third has nothing to erase and
  // writes nothing, and "c" adds one star.
  const struct {
    std::string keys;
    std::optional<std::string> result;
    std::string written;  // after "Key: "
  } cases[] = {
      {"sk-\xc3\xa9\xe2\x82\xac"
       "1\r",
       "sk-\xc3\xa9\xe2\x82\xac"
       "1",
       "******\r\n"},
      {"ab\x7f\x7f\x7f"
       "c\r",
       "c", "**\b \b\b \b*\r\n"},
      {"  k  \r", "  k  ", "*****\r\n"},
      {"\x15k\x1bq\r", "k", "*\r\n"},
      {"\xc2\x9bk\xc2\x85\r", "k", "*\r\n"},
      {"secret\x03", std::nullopt, "******^C\r\n"},
      {"secret\x1b", std::nullopt, "******\r\n"},
  };
  for (const auto& c : cases) {
    const Edit done = edit("Key", std::nullopt, c.keys, Prompt::Secret);
    EXPECT_EQ(done.result, c.result) << c.keys;
    EXPECT_EQ(done.written, "Key: " + c.written) << c.keys;
    EXPECT_TRUE(done.restored) << c.keys;
  }
}

TEST(TextInputTest, AHangUpEndsTheLine) {
  // Once the keys are read the master closes, so the prompt ends without Enter and returns
  // nullopt.
  const Edit done = edit("L", "0.7", "ab", Prompt::HangUp);
  EXPECT_EQ(done.result, std::nullopt);
  // A hang-up may drop keys not yet read; the line is ended all the same.
  EXPECT_TRUE(done.written.starts_with("L: 0.7")) << done.written;
  EXPECT_TRUE(done.written.ends_with("\r\n")) << done.written;
  EXPECT_TRUE(done.restored);
}

TEST(TextInputTest, LeavesWhatWasTypedAheadToTheNextQuestion) {
  // The prompt stops at the first CR; the rest of the keys stay on the terminal for the next
  // reader.
  const Edit done = edit("L", std::nullopt, "x\ry\n");
  EXPECT_EQ(done.result, "x");
  EXPECT_EQ(done.left, "y\n");
}

// On a pipe the prompt gives up before asking: it writes nothing, not even the label or the
// default.
TEST(TextInputTest, WithoutATerminalReturnsNothingAndWritesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "typed\r", 6), 6);
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  EXPECT_EQ(text_input("L", "0.7", {fds[0], out, out}), std::nullopt);
  std::fclose(out);
  EXPECT_EQ(length, 0u);
  std::free(buffer);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace talvoren::tui
