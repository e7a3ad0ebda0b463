// The dashboard's loop and terminal phase on pseudo-terminals: what reaches
// the screen as bytes, and what the terminal is left in.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <thread>

#include "common/eventually.hpp"
#include "tui/dashboard_fixture.hpp"
#include "tui/run_app.hpp"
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
  std::thread phase([&, events = std::move(event_rx), lines = std::move(input_tx)]() mutable {
    outcome = run_tui(std::move(events), std::move(lines), {keyboard.follower(), screen.follower()});
  });
  ASSERT_TRUE(eventually([&] { return shown.bytes().find("INTERFACE") != std::string::npos; }));
  keyboard.close_leader();
  phase.join();

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text, "Input/output error (os error 5)");
  shown.finish();
  const std::string bytes = shown.bytes();
  EXPECT_TRUE(bytes.ends_with(std::string(LEAVE_ALTERNATE_SCREEN) +
                              std::string(DISABLE_MOUSE_CAPTURE) + std::string(SHOW_CURSOR)))
      << bytes.substr(bytes.size() > 64 ? bytes.size() - 64 : 0);
}

}  // namespace
}  // namespace talvoren::tui
