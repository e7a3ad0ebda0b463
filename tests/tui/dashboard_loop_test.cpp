// The dashboard's loop and terminal phase on pseudo-terminals: what reaches
// the screen as bytes, and what the terminal is left in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "common/eventually.hpp"
#include "common/test_util.hpp"
#include "tui/dashboard_fixture.hpp"
#include "tui/raw_mode.hpp"
#include "tui/run_app.hpp"
#include "tui/terminal.hpp"
#include "tui/terminal_screen.hpp"

namespace talvoren::tui {
namespace {

using namespace std::chrono_literals;
using talvoren::testing::eventually;
using testing::ByteCollector;
using testing::PseudoTerminal;

TEST(RunTuiTest, EveryRestoringStepIsTriedWhenOneFails) {
  // Keys and screen on two terminals; the keyboard's is hung up while the
  // dashboard runs, so reading fails and so does leaving raw mode on it.
  PseudoTerminal keyboard(80, 24);
  PseudoTerminal screen(80, 24);
  ASSERT_TRUE(keyboard.ok() && screen.ok());
  ByteCollector shown(screen.leader());
  auto [input_tx, input_rx] = support::make_channel<std::string>(256);
  auto [event_tx, event_rx] = support::make_channel<TuiEvent>(256);
  std::expected<void, TerminalError> outcome;
  std::atomic<bool> ended = false;
  std::thread phase([&, events = std::move(event_rx), lines = std::move(input_tx)]() mutable {
    outcome =
        run_tui(std::move(events), std::move(lines), {keyboard.follower(), screen.follower()});
    ended = true;
  });
  EXPECT_TRUE(eventually([&] { return shown.bytes().find("INTERFACE") != std::string::npos; }));
  keyboard.close_leader();
  if (!eventually([&] { return ended.load(); }, 20s)) {
    // The phase holds both terminals and this test's state: nothing can end
    // it, and waiting for it would hang the suite.
    ADD_FAILURE() << "the dashboard did not end when its keyboard hung up";
    std::fflush(stdout);
    std::_Exit(1);
  }
  phase.join();

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "Input/output error (os error 5)");
  shown.finish();
  const std::string bytes = shown.bytes();
  EXPECT_TRUE(bytes.ends_with(std::string(LEAVE_ALTERNATE_SCREEN) +
                              std::string(DISABLE_MOUSE_CAPTURE) + std::string(SHOW_CURSOR)))
      << bytes.substr(bytes.size() > 64 ? bytes.size() - 64 : 0);
}

// How often `needle` occurs in `text`.
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t found = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++found;
  return found;
}

TEST(FrameTerminalTest, TheFirstFrameWholeThenOnlyChangesAndWholeAgainAfterAResize) {
  PseudoTerminal pty(20, 5);
  ASSERT_TRUE(pty.ok());
  auto raw = RawMode::enable(pty.follower());
  ASSERT_TRUE(raw);
  ByteCollector shown(pty.leader());
  auto terminal = Terminal::open(pty.follower());
  ASSERT_TRUE(terminal);
  std::string marker;
  const auto draw = [&] {
    return terminal->draw([&](CellBuffer& frame) {
      frame.set_string(0, 0, "hello", Style{{}, Rgb{1, 2, 3}, false});
      frame.set_string(3, 2, marker, {});
    });
  };
  const auto arrived = [&](std::size_t size) {
    return eventually([&] { return shown.size() >= size; });
  };

  ASSERT_TRUE(draw());
  ASSERT_TRUE(arrived(1));
  ASSERT_TRUE(eventually([&] { return shown.bytes().ends_with("\x1b[0m"); }));
  const std::string whole = shown.bytes();
  EXPECT_TRUE(whole.starts_with(HIDE_CURSOR)) << whole;
  EXPECT_EQ(count(whole, ";1H"), 5u) << "every row";

  // The same frame again writes nothing; the next writes only its change.
  ASSERT_TRUE(draw());
  marker = "X";
  ASSERT_TRUE(draw());
  const std::string change = "\x1b[3;4H\x1b[0mX\x1b[0m";
  ASSERT_TRUE(arrived(whole.size() + change.size()));
  EXPECT_EQ(shown.bytes().substr(whole.size()), change);

  pty.resize(30, 6);
  ASSERT_TRUE(draw());
  ASSERT_TRUE(arrived(whole.size() + change.size() + 1));
  ASSERT_TRUE(eventually([&] { return count(shown.bytes(), ";1H") == 11; }));
  const std::string after = shown.bytes().substr(whole.size() + change.size());
  EXPECT_TRUE(after.starts_with(HIDE_CURSOR)) << after;
  EXPECT_NE(after.find("\x1b[6;1H"), std::string::npos) << after;
}

// A frame whose write failed may have reached the screen in part or not at
// all, so the one after it cannot be written as its changes.
TEST(FrameTerminalTest, AfterAFailedWriteTheNextFrameIsWrittenWhole) {
  PseudoTerminal pty(20, 5);
  ASSERT_TRUE(pty.ok());
  auto raw = RawMode::enable(pty.follower());
  ASSERT_TRUE(raw);
  ByteCollector shown(pty.leader());
  // The terminal writes through a descriptor of its own, which is pointed at
  // the same terminal opened for reading only while a write is to fail.
  const int out = ::dup(pty.follower());
  const int read_only =
      ::open(("/proc/self/fd/" + std::to_string(pty.follower())).c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_TRUE(out >= 0 && read_only >= 0);
  auto terminal = Terminal::open(out);
  ASSERT_TRUE(terminal);
  const auto paint = [](std::string_view text) {
    return [text](CellBuffer& frame) {
      frame.set_string(2, 1, text, Style{{}, Rgb{1, 2, 3}, false});
    };
  };

  ASSERT_TRUE(terminal->draw(paint("first")));
  ASSERT_EQ(::dup2(read_only, out), out);
  EXPECT_FALSE(terminal->draw(paint("second")));
  ASSERT_EQ(::dup2(pty.follower(), out), out);
  ASSERT_TRUE(terminal->draw(paint("second")));
  ::close(out);
  ::close(read_only);
  shown.finish();

  CellBuffer second(20, 5);
  paint("second")(second);
  testing::ScreenModel screen(20, 5);
  screen.feed(shown.bytes());
  EXPECT_TRUE(screen.shows(second)) << shown.bytes();
}

TEST(RunAppTest, EachFrameWritesOnlyWhatChanged) {
  testing::DashboardOnPty dashboard(80, 24);
  ASSERT_TRUE(dashboard.ok());
  // The first frame is written whole; everything after it counts.
  std::string whole(HIDE_CURSOR);
  testing::Dashboard().draw(80, 24).write_ansi(whole);
  const std::size_t first = whole.size();
  const auto began = std::chrono::steady_clock::now();
  dashboard.start(10ms);
  ASSERT_TRUE(eventually([&] { return dashboard.bytes_written() >= first; }));
  testing::ScreenModel screen(80, 24);
  std::size_t fed = 0;
  const auto footer_shows = [&](const std::string& text) {
    const std::string bytes = dashboard.written();
    screen.feed(std::string_view(bytes).substr(fed));
    fed = bytes.size();
    std::string row;
    for (std::uint16_t x = 0; x < 80; ++x) row += screen.at(x, 22).symbol;
    return row.find(text) != std::string::npos;
  };
  // Many ticks go by while the status changes ten times.
  for (int i = 0; i < 10; ++i) {
    const std::string status = "status " + std::to_string(i);
    ASSERT_FALSE(dashboard.dashboard.events_tx.try_send(Status{status}));
    ASSERT_TRUE(eventually([&] { return footer_shows(" " + status + " — /:cmd"); }));
  }
  dashboard.type("q");
  ASSERT_TRUE(dashboard.wait_end());
  // A whole frame at 80×24 is about 10 kB; the changes of the status take a
  // few dozen bytes each, and so do those of the clock, once a second for as
  // long as the test took.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began);
  EXPECT_LT(dashboard.bytes_written() - first,
            1000u + 100u * static_cast<std::size_t>(seconds.count() + 1));
}

// Keys that never stop coming (a key held down, a long paste) do not stop
// the frames. Read from a file, keys are always waiting; one that does
// nothing in this mode leaves the screen alone.
TEST(RunAppTest, DrawsWhileKeysKeepComing) {
  PseudoTerminal pty(80, 24);
  ASSERT_TRUE(pty.ok());
  auto raw = RawMode::enable(pty.follower());
  ASSERT_TRUE(raw);
  ByteCollector shown(pty.leader());
  talvoren::testing::TempDir dir;
  const std::filesystem::path path = dir / "keys";
  constexpr off_t kKeys = off_t{32} << 20;
  {
    std::ofstream keys(path, std::ios::binary);
    const std::string block(1 << 20, 'z');
    for (off_t at = 0; at < kKeys; at += static_cast<off_t>(block.size())) keys << block;
  }
  const int keys_fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(keys_fd, 0);
  testing::Dashboard dashboard;
  std::atomic<bool> ended = false;
  std::expected<void, TerminalError> outcome;
  std::thread loop([&] {
    auto terminal = Terminal::open(pty.follower());
    KeyReader keys(keys_fd);
    outcome = terminal ? run_app(*terminal, dashboard.app, 10ms, keys)
                       : std::unexpected(terminal.error());
    ended = true;
  });
  const auto taken = [&] { return ::lseek(keys_fd, 0, SEEK_CUR); };
  ASSERT_TRUE(eventually([&] { return taken() > 0 || ended; }, 20s));
  ASSERT_FALSE(dashboard.events_tx.try_send(Status{"typed over"}));
  const auto status_shown = [&] { return shown.find("typed over", 0) != std::string::npos; };
  EXPECT_TRUE(eventually([&] { return status_shown() || ended; }, 60s));
  const off_t taken_when_shown = taken();
  EXPECT_TRUE(status_shown()) << "no frame while keys were waiting";
  EXPECT_LT(taken_when_shown, kKeys);
  // The keys run out: the loop ends as it does when the terminal goes.
  ASSERT_EQ(::ftruncate(keys_fd, 0), 0);
  loop.join();
  ::close(keys_fd);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "terminal input closed");
}

TEST(RunAppTest, TakesEveryWaitingKeyBeforeDrawing) {
  testing::DashboardOnPty dashboard(80, 24);
  ASSERT_TRUE(dashboard.ok());
  dashboard.start();
  ASSERT_TRUE(
      eventually([&] { return dashboard.written().find(" NORMAL ") != std::string::npos; }));
  const std::size_t first = dashboard.bytes_written();
  dashboard.type("i" + std::string(60, 'x'));
  // The footer's text is on row 23; each frame that changes it moves there.
  ASSERT_TRUE(eventually([&] {
    return dashboard.written().find(std::string(60, 'x'), first) != std::string::npos ||
           count(dashboard.written().substr(first), "\x1b[23;") >= 60;
  }));
  EXPECT_LE(count(dashboard.written().substr(first), "\x1b[23;"), 5u);
  dashboard.type("\r");
  ASSERT_TRUE(
      eventually([&] { return dashboard.written().find("» xxx", first) != std::string::npos; }));
  dashboard.type("q");
  EXPECT_TRUE(dashboard.wait_end());
}

}  // namespace
}  // namespace talvoren::tui
