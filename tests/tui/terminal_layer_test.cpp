// Raw mode, screen sequences and sizes on a pseudo-terminal, and display widths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "tui/display_width.hpp"
#include "tui/raw_mode.hpp"
#include "tui/terminal_screen.hpp"

namespace talvoren::tui {
namespace {

// A pseudo-terminal pair: the program's side is `follower`.
class Pty {
 public:
  // posix_openpt, grantpt and unlockpt have to succeed in that order before the name from ptsname
  // can be opened. O_NOCTTY stops either side from becoming the controlling terminal. Failures are
  // recorded with EXPECT, so the test goes on with -1.
  Pty() {
    leader_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(leader_, 0);
    EXPECT_EQ(::grantpt(leader_), 0);
    EXPECT_EQ(::unlockpt(leader_), 0);
    follower_ = ::open(::ptsname(leader_), O_RDWR | O_NOCTTY);
    EXPECT_GE(follower_, 0);
  }
  ~Pty() {
    ::close(follower_);
    ::close(leader_);
  }
  int leader() const { return leader_; }
  int follower() const { return follower_; }

 private:
  int leader_ = -1;
  int follower_ = -1;
};

// A new pseudo-terminal starts in canonical mode. Raw mode clears ICANON, ECHO, ISIG and OPOST,
// and restore puts the flags back.
TEST(RawModeTest, EntersAndRestores) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.follower(), &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    auto raw = RawMode::enable(pty.follower());
    ASSERT_TRUE(raw) << raw.error().text;
    termios during{};
    ASSERT_EQ(tcgetattr(pty.follower(), &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_oflag & OPOST);
    ASSERT_TRUE(raw->restore());
    // restore can be called more than once; the second call still reports success.
    EXPECT_TRUE(raw->restore()) << "a second restore does nothing";
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.follower(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// The guard is moved out of the expected value, and canonical mode is still back once both go out
// of scope.
TEST(RawModeTest, TheGuardRestoresWhenDestroyed) {
  Pty pty;
  {
    auto raw = RawMode::enable(pty.follower());
    ASSERT_TRUE(raw);
    RawMode moved = std::move(*raw);
  }
  termios after{};
  ASSERT_EQ(tcgetattr(pty.follower(), &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
}

// /dev/null is not a terminal, so reading its attributes fails. The error text is the system
// message followed by the errno number in parentheses.
TEST(RawModeTest, FailsOnWhatIsNotATerminal) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  auto raw = RawMode::enable(fd);
  ::close(fd);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().text, "Inappropriate ioctl for device (os error 25)");
}

// The size set with TIOCSWINSZ on the leader side is what terminal_size reads back from the
// follower.
TEST(TerminalScreenTest, SizeAndWrites) {
  Pty pty;
  winsize size{};
  size.ws_col = 123;
  size.ws_row = 45;
  ASSERT_EQ(ioctl(pty.leader(), TIOCSWINSZ, &size), 0);
  auto got = terminal_size(pty.follower());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 123);
  EXPECT_EQ(got->height, 45);

  ASSERT_TRUE(RawMode::enable(pty.follower()));  // no output processing in the way
  ASSERT_TRUE(write_all(pty.follower(), HIDE_CURSOR));
  char buffer[16] = {};
  // The leader reads exactly the bytes of the sequence, no more and no fewer.
  ASSERT_EQ(::read(pty.leader(), buffer, sizeof buffer), static_cast<ssize_t>(HIDE_CURSOR.size()));
  EXPECT_EQ(std::string_view(buffer, HIDE_CURSOR.size()), HIDE_CURSOR);

  // An invalid descriptor gives an error from both calls instead of a size or a write.
  EXPECT_EQ(terminal_size(-1).error().text, "Bad file descriptor (os error 9)");
  EXPECT_FALSE(write_all(-1, "x"));
}

// Widths are in terminal cells: wide East Asian characters, fullwidth forms and emoji take 2,
// halfwidth forms take 1, and combining marks, the zero width space and control characters take 0.
// An invalid byte counts as one replacement cell.
TEST(DisplayWidthTest, CountsCells) {
  const struct {
    std::string_view text;
    std::size_t width;
  } cases[] = {
      {"", 0},
      {"hello", 5},
      {"é", 1},
      {"e\xCC\x81", 1},  // combining acute
      {"漢字", 4},
      {"ｱ", 1},
      {"Ｗ", 2},
      {"😀", 2},
      {"—", 1},
      {"╭─╮", 3},
      {"\t\x1b", 0},
      {"\xff", 1},  // replacement
      {"a\xE2\x80\x8B"
       "b",
       2},  // zero width space
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// Tab stops are every eight cells, counted in cells from the start of the
// tab's line: a wide character or a combining mark before a tab moves it by
// its width, not by its bytes.
TEST(DisplayWidthTest, TabsExpandToTheNextStopInCells) {
  // Trace of "ab\tc": the tab starts at cell 2 and runs to the stop at 8, so it becomes 6 spaces.
  // "漢" fills 2 cells, so its tab also becomes 6. The count starts again after each newline.
  const struct {
    std::string text;
    std::string expanded;
  } cases[] = {
      {"ab\tc", "ab      c"},
      {"\t\t|", "                |"},
      {"12345678\tx", "12345678        x"},
      {"漢\ty", "漢      y"},
      {"e\xCC\x81\t|", "e\xCC\x81       |"},
      {"x\n漢字\tz\tw", "x\n漢字    z       w"},
      {"a\tb\n漢\tc", "a       b\n漢      c"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_tabs(c.text), c.expanded) << c.text;
}

}  // namespace
}  // namespace talvoren::tui
