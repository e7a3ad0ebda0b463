#include "tui/key_reader.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.hpp"

namespace talvoren::tui {
namespace {

using namespace std::chrono_literals;

// A pipe standing in for the terminal: the test writes, the reader reads.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    close_writer();
  }
  int reader() const { return fds_[0]; }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

Key key(KeyCode code, std::string text = {}, bool ctrl = false, bool alt = false,
        bool shift = false) {
  return Key{code, std::move(text), ctrl, alt, shift};
}
Key ch(std::string text) { return key(KeyCode::Char, std::move(text)); }
Key ctrl(std::string letter) { return key(KeyCode::Char, std::move(letter), true); }

// Reads every event the bytes hold, stopping at the end of input.
std::vector<InputEvent> read_all(const std::string& bytes) {
  Pipe pipe;
  pipe.write(bytes);
  pipe.close_writer();
  KeyReader reader(pipe.reader(), 20ms);
  std::vector<InputEvent> events;
  for (;;) {
    auto event = reader.read();
    if (!event) {
      EXPECT_EQ(event.error().text, "terminal input closed");
      return events;
    }
    events.push_back(*event);
  }
}

std::vector<Key> keys_of(const std::vector<InputEvent>& events) {
  std::vector<Key> keys;
  for (const auto& event : events)
    if (event.is_key()) keys.push_back(event.key);
  return keys;
}

TEST(KeyReaderTest, DecodesKeys) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  } cases[] = {
      {"ascii", "ab Q", {ch("a"), ch("b"), ch(" "), ch("Q")}},
      {"utf8 characters are one key each", "é€😀", {ch("é"), ch("€"), ch("😀")}},
      {"wide character", "漢", {ch("漢")}},
      {"enter as CR and LF", "\r\n", {key(KeyCode::Enter), key(KeyCode::Enter)}},
      {"backspace as DEL and BS", "\x7f\x08", {key(KeyCode::Backspace), key(KeyCode::Backspace)}},
      {"tab and back tab",
       "\t\x1b[Z",
       {key(KeyCode::Tab), key(KeyCode::BackTab, {}, false, false, true)}},
      {"ctrl letters", std::string("\x03\x01\x1a", 3), {ctrl("c"), ctrl("a"), ctrl("z")}},
      {"ctrl space", std::string(1, '\0'), {ctrl(" ")}},
      {"csi arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {key(KeyCode::Up), key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Left)}},
      {"ss3 arrows", "\x1bOA\x1bOB", {key(KeyCode::Up), key(KeyCode::Down)}},
      {"modified arrow",
       "\x1b[1;5A\x1b[1;3B",
       {key(KeyCode::Up, {}, true), key(KeyCode::Down, {}, false, true)}},
      {"tilde keys",
       "\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x1b[2~",
       {key(KeyCode::Delete), key(KeyCode::PageUp), key(KeyCode::PageDown), key(KeyCode::Home),
        key(KeyCode::End), key(KeyCode::Insert)}},
      {"function keys", "\x1bOP\x1b[15~", {key(KeyCode::Function), key(KeyCode::Function)}},
      {"lone esc at the end", "\x1b", {key(KeyCode::Esc)}},
      {"esc twice then arrow",
       "\x1b\x1b\x1b[A",
       {key(KeyCode::Esc), key(KeyCode::Esc), key(KeyCode::Up)}},
      {"alt letter", "\x1bx", {key(KeyCode::Char, "x", false, true)}},
      {"sgr mouse reports dropped", "\x1b[<0;10;5M\x1b[<0;10;5mz", {ch("z")}},
      {"x10 mouse report dropped", "\x1b[M !!y", {ch("y")}},
      {"urxvt mouse report dropped", "\x1b[32;10;5Mw", {ch("w")}},
      {"focus and paste markers dropped", "\x1b[I\x1b[O\x1b[200~k", {ch("k")}},
      {"invalid utf8 byte",
       "\xff"
       "a",
       {ch("\xEF\xBF\xBD"), ch("a")}},
      {"truncated utf8 then ascii",
       "\xe2\x82"
       "a",
       {ch("\xEF\xBF\xBD"), ch("a")}},
      {"broken sequence keeps the next key", "\x1b[1;\r", {key(KeyCode::Enter)}},
      {"over-long sequence is dropped whole", "\x1b[" + std::string(500, '1') + "~x", {ch("x")}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(read_all(c.bytes)), c.keys) << c.name;
}

TEST(KeyReaderTest, ASequenceThatNeverEndsIsGivenUp) {
  // The reader returns after a bounded stretch; the rest reads as plain keys.
  const auto events = read_all("\x1b[" + std::string(60'000, '1'));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, InputEvent::Kind::Other);
  EXPECT_LT(events.size(), 60'000u);
}

TEST(KeyReaderTest, MouseReportsAreTaggedAsMouse) {
  const auto events = read_all("\x1b[<64;3;4M\x1b[M`!!");
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) EXPECT_EQ(event.kind, InputEvent::Kind::Mouse);
}

TEST(KeyReaderTest, CtrlCIsToldApart) {
  EXPECT_TRUE(ctrl("c").is_ctrl_c());
  EXPECT_FALSE(ch("c").is_ctrl_c());
  EXPECT_FALSE(key(KeyCode::Char, "c", true, false, true).is_ctrl_c());
  EXPECT_FALSE(key(KeyCode::Char, "c", true, true).is_ctrl_c());
}

TEST(KeyReaderTest, EscWaitsForTheRestOfASequence) {
  // The sequence arrives in two writes: the reader must join them rather
  // than take the Esc alone.
  Pipe pipe;
  KeyReader reader(pipe.reader(), 2000ms);
  pipe.write("\x1b");
  std::thread later([&] { pipe.write("[B"); });
  auto event = reader.read();
  later.join();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->key, key(KeyCode::Down));
}

TEST(KeyReaderTest, AnArrowSplitAcrossTwoReadsIsOneKey) {
  // Over ssh an arrow's bytes may come in two packets some milliseconds
  // apart. The dashboard's reader and the prompt's (a byte a read) both wait
  // their usual time for the rest, whether it follows at once or a while
  // later. A try whose second piece came later than meant only because the
  // machine was busy tells nothing, and is made again.
  using Clock = std::chrono::steady_clock;
  for (const auto gap : {0ms, 15ms}) {
    for (const std::size_t max_read : {std::size_t{4096}, std::size_t{1}}) {
      SCOPED_TRACE(fmt::format("rest after {} ms, max_read {}", gap.count(), max_read));
      bool told = false;
      for (int attempt = 0; attempt < 50 && !told; ++attempt) {
        Pipe pipe;
        KeyReader reader(pipe.reader(), KeyReader::DEFAULT_ESCAPE_TIMEOUT, max_read);
        pipe.write("\x1b");
        Clock::time_point rest_written;
        std::thread later([&] {
          // Once the Esc has been read, the reader waits for what follows it.
          const auto deadline = Clock::now() + 10s;
          int pending = -1;
          while ((::ioctl(pipe.reader(), FIONREAD, &pending) != 0 || pending != 0) &&
                 Clock::now() < deadline)
            std::this_thread::yield();
          std::this_thread::sleep_for(gap);
          pipe.write("[A");
          rest_written = Clock::now();
        });
        const auto reading = Clock::now();
        auto event = reader.read();
        later.join();
        ASSERT_TRUE(event);
        // The reader's wait began after `reading`; half of what is left of
        // it past the gap is kept in hand for a busy machine.
        if (rest_written - reading >= gap + (KeyReader::DEFAULT_ESCAPE_TIMEOUT - gap) / 2) continue;
        told = true;
        EXPECT_EQ(event->key, key(KeyCode::Up));
      }
      EXPECT_TRUE(told) << "every try's second piece came late";
    }
  }
}

TEST(KeyReaderTest, WaitTimesOutAndReportsReadyInput) {
  Pipe pipe;
  KeyReader reader(pipe.reader(), 20ms);
  auto ready = reader.wait(10ms);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);
  pipe.write("ab");
  ready = reader.wait(1000ms);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(*ready);
  ASSERT_TRUE(reader.read());
  // The second key is already buffered.
  ready = reader.wait(0ms);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(*ready);
  auto second = reader.read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->key, ch("b"));
  // The end of input is ready too, and reading it is an error.
  pipe.close_writer();
  ready = reader.wait(1000ms);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(*ready);
  EXPECT_FALSE(reader.read());
}

TEST(KeyReaderTest, ABadDescriptorIsAnError) {
  KeyReader reader(-1, 20ms);
  auto event = reader.read();
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().text, "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace talvoren::tui
