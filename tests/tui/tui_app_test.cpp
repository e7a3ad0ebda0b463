/*
 * Drives the dashboard app through the Dashboard fixture. Keys given to press and type change the
 * mode, the input line and the quit flag. Enter runs a command, or echoes a typed line to the
 * output and history and sends it on a channel that received() reads back. Events put on events_tx
 * change nothing until poll_events drains them, in the order they were sent. Scrolling is measured
 * in wrapped lines against the pane size given to set_pane_size.
 */
#include "tui/tui_app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/banner.hpp"
#include "tui/dashboard_fixture.hpp"

namespace talvoren::tui {
namespace {

// ch builds a character key with an optional ctrl flag; named builds a key with only its code set.
Key ch(std::string text, bool ctrl = false) { return Key{KeyCode::Char, std::move(text), ctrl}; }
Key named(KeyCode code) { return Key{code, {}}; }

using testing::Dashboard;

// The art with its escape codes removed; the output starts as exactly this.
const std::string kArt = strip_ansi(BANNER_ART);

TEST(TuiAppTest, StartsWithTheArtAndPlaceholders) {
  Dashboard d;
  EXPECT_EQ(d.app.output(), kArt);
  EXPECT_EQ(d.app.status, "READY");
  EXPECT_EQ(d.app.provider, "—");
  EXPECT_EQ(d.app.model, "—");
  EXPECT_EQ(d.app.version, "v2.0.0");
  EXPECT_EQ(d.app.token_limit, 4096u);
  EXPECT_EQ(d.app.mode, InputMode::Normal);
}

TEST(TuiAppTest, KeysOfEachMode) {
  const KeyCode kEsc = KeyCode::Esc;
  const struct {
    const char* name;
    std::vector<Key> keys;
    InputMode mode;
    std::string input;
    bool quit;
  } cases[] = {
      {"slash opens command mode with a slash", {ch("/")}, InputMode::Command, "/", false},
      {"colon opens command mode empty", {ch(":")}, InputMode::Command, "", false},
      {"i opens input mode", {ch("i")}, InputMode::Input, "", false},
      {"I opens input mode", {ch("I")}, InputMode::Input, "", false},
      {"q quits", {ch("q")}, InputMode::Normal, "", true},
      {"Esc quits in normal mode", {named(kEsc)}, InputMode::Normal, "", true},
      {"ctrl+c is the letter c: nothing in normal mode",
       {ch("c", true)},
       InputMode::Normal,
       "",
       false},
      {"ctrl+q is the letter q", {ch("q", true)}, InputMode::Normal, "", true},
      {"other keys do nothing",
       {ch("x"), named(KeyCode::Enter), named(KeyCode::Left)},
       InputMode::Normal,
       "",
       false},
      {"q is typed in input mode", {ch("i"), ch("q")}, InputMode::Input, "q", false},
      {"ctrl+c is typed in input mode", {ch("i"), ch("c", true)}, InputMode::Input, "c", false},
      {"Esc leaves input mode only", {ch("i"), ch("a"), named(kEsc)}, InputMode::Normal, "", false},
      {"backspace removes a whole character",
       {ch("i"), ch("a"), ch("é"), named(KeyCode::Backspace)},
       InputMode::Input,
       "a",
       false},
      {"backspace on empty input",
       {ch("i"), named(KeyCode::Backspace)},
       InputMode::Input,
       "",
       false},
      {"arrows are ignored while typing",
       {ch("i"), ch("a"), named(KeyCode::Up), named(KeyCode::Tab)},
       InputMode::Input,
       "a",
       false},
      {"Enter on empty input leaves input mode",
       {ch("i"), named(KeyCode::Enter)},
       InputMode::Normal,
       "",
       false},
      {"command mode stays on when emptied",
       {ch("/"), named(KeyCode::Backspace)},
       InputMode::Command,
       "",
       false},
      {"Esc leaves command mode only",
       {ch("/"), ch("q"), named(kEsc)},
       InputMode::Normal,
       "",
       false},
      {"q is typed in command mode", {ch(":"), ch("q")}, InputMode::Command, "q", false},
  };
  for (const auto& c : cases) {
    Dashboard d;
    d.press(c.keys);
    EXPECT_EQ(d.app.mode, c.mode) << c.name;
    EXPECT_EQ(d.app.input, c.input) << c.name;
    EXPECT_EQ(d.app.should_quit, c.quit) << c.name;
    // None of these key sequences sends a line or counts a message.
    EXPECT_TRUE(d.received().empty()) << c.name;
    EXPECT_EQ(d.app.message_count, 0u) << c.name;
  }
}

// History records ":" and then the whole input, opener included, so "/help" is stored as ":/help".
// The word is trimmed and lower-cased before lookup, and "help" and "/help" both match, while
// "//status" does not. An unknown word is shown trimmed and lower-cased, so "Bogus " shows as
// "bogus", and an empty one leaves two spaces before the dash.
TEST(TuiAppTest, CommandWords) {
  const std::string unknown_slash = kArt + "\nUnknown: / — type /help\n";
  const struct {
    const char* opener;  // "/" or ":"
    const char* typed;
    std::string history;
    std::string output;  // the whole output afterwards ("" to skip)
    bool quit;
    std::string status;
  } cases[] = {
      {":", "h", ":h", kArt + help_box(), false, "READY"},
      {":", "help", ":help", kArt + help_box(), false, "READY"},
      {"/", "help", ":/help", kArt + help_box(), false, "READY"},
      {":", " /HELP ", ": /HELP ", kArt + help_box(), false, "READY"},
      {":", "q", ":q", kArt, true, "READY"},
      {":", "quit", ":quit", kArt, true, "READY"},
      {"/", "quit", ":/quit", kArt, true, "READY"},
      {"/", "clear", ":/clear", kArt, false, "Cleared"},
      {":", "clear", ":clear", kArt, false, "Cleared"},
      {"/", "", ":/", unknown_slash, false, "READY"},
      {":", "", ":", kArt + "\nUnknown:  — type /help\n", false, "READY"},
      {"/", "/Status", "://Status", kArt + "\nUnknown: //status — type /help\n", false, "READY"},
      {":", "Bogus ", ":Bogus ", kArt + "\nUnknown: bogus — type /help\n", false, "READY"},
  };
  for (const auto& c : cases) {
    Dashboard d;
    d.type(c.opener);
    d.type(c.typed);
    d.press({named(KeyCode::Enter)});
    const std::string name = std::string(c.opener) + c.typed;
    EXPECT_EQ(d.app.history, std::vector<std::string>{c.history}) << name;
    EXPECT_EQ(d.app.output(), c.output) << name;
    EXPECT_EQ(d.app.should_quit, c.quit) << name;
    EXPECT_EQ(d.app.status, c.status) << name;
    EXPECT_EQ(d.app.mode, InputMode::Normal) << name;
    EXPECT_EQ(d.app.input, "") << name;
    EXPECT_EQ(d.app.message_count, 0u) << name;
  }
}

TEST(TuiAppTest, StatusReplacesTheOutputAndClearKeepsHistoryAndScroll) {
  // /status replaces the whole output with the report. /clear then puts back only the art and
  // keeps the scroll position and the three history entries.
  Dashboard d;
  d.type("/help");
  d.press({named(KeyCode::Enter)});
  d.type("/status");
  d.press({named(KeyCode::Enter)});
  EXPECT_EQ(d.app.output(),
            "Provider: —\nModel: —\nTokens: 0/4096 (0.0%)\nMessages: 0\nUptime: 0s\n");
  d.app.scroll = 3;
  d.type("/clear");
  d.press({named(KeyCode::Enter)});
  EXPECT_EQ(d.app.output(), kArt);
  EXPECT_EQ(d.app.scroll, 3u);
  EXPECT_EQ(d.app.history.size(), 3u);
}

TEST(TuiAppTest, HelpBoxBytes) {
  EXPECT_EQ(help_box(),
            "\n"
            "╔══════════════════════════════╗\n"
            "║  TalVoren Help               ║\n"
            "╠══════════════════════════════╣\n"
            "║ /help   — Show this help     ║\n"
            "║ /clear  — Clear output       ║\n"
            "║ /status — Dashboard status   ║\n"
            "║ /quit   — Exit TUI           ║\n"
            "║ i       — Input mode         ║\n"
            "║ q / Esc — Quit               ║\n"
            "╚══════════════════════════════╝\n");
}

TEST(TuiAppTest, StatusReportPercentages) {
  // The percentage is used / limit * 100 with one decimal: 1/3 gives 33.3 and 5000/4096 gives
  // 122.07, shown as 122.1. A limit of 0 shows 0.0.
  const struct {
    std::uint64_t used, limit;
    std::string tokens_line;
  } cases[] = {
      {1, 3, "Tokens: 1/3 (33.3%)"},
      {5000, 4096, "Tokens: 5000/4096 (122.1%)"},
      {7, 0, "Tokens: 7/0 (0.0%)"},
      {0, 4096, "Tokens: 0/4096 (0.0%)"},
  };
  for (const auto& c : cases) {
    Dashboard d;
    d.app.tokens_used = c.used;
    d.app.token_limit = c.limit;
    d.app.provider = "openai";
    d.app.model = "gpt-test";
    d.app.message_count = 12;
    EXPECT_EQ(status_report(d.app), "Provider: openai\nModel: gpt-test\n" + c.tokens_line +
                                        "\nMessages: 12\nUptime: 0s\n");
  }
}

TEST(TuiAppTest, Events) {
  // Stats with a count of 0 keeps the app's own message count; any other count replaces it. Each
  // AgentOutput adds one message (2 becomes 3) and sets its own status. Events are applied in the
  // order sent, so a Status sent after the output is the one that stays.
  const struct {
    const char* name;
    std::vector<TuiEvent> events;
    std::uint64_t count;
    std::string status;
  } cases[] = {
      {"stats with count 0 keeps the own count",
       {Stats{"anthropic", "claude", 5, 100, 0}},
       2,
       "READY"},
      {"stats with count 7 sets it", {Stats{"anthropic", "claude", 5, 100, 7}}, 7, "READY"},
      {"output after status in one drain",
       {Status{"PROCESSING..."}, AgentOutput{"hi"}},
       3,
       "AGENT RESPONDED"},
      {"status after output", {AgentOutput{"hi"}, Status{"ERROR: x"}}, 3, "ERROR: x"},
  };
  for (const auto& c : cases) {
    Dashboard d;
    d.app.message_count = 2;
    for (const auto& event : c.events) ASSERT_FALSE(d.events_tx.try_send(event)) << c.name;
    d.app.poll_events();
    EXPECT_EQ(d.app.message_count, c.count) << c.name;
    EXPECT_EQ(d.app.status, c.status) << c.name;
  }
  Dashboard d;
  d.events_tx.try_send(Stats{"anthropic", "claude", 5, 100, 0});
  d.app.poll_events();
  EXPECT_EQ(d.app.provider, "anthropic");
  EXPECT_EQ(d.app.model, "claude");
  EXPECT_EQ(d.app.tokens_used, 5u);
  EXPECT_EQ(d.app.token_limit, 100u);
  // A closed event channel changes nothing.
  d.events_tx.reset();
  // events_tx has been reset, so there is nothing left to drain.
  d.app.poll_events();
  EXPECT_EQ(d.app.provider, "anthropic");
}

// A typed line is echoed with "» " and its blanks kept, and a reply with "T> ". A reply adds a
// newline after itself, so the next typed line is set apart by an empty line. The text sent is
// exactly what was typed.
TEST(TuiAppTest, TypedLinesAndRepliesInTheOutput) {
  Dashboard d;
  d.press({ch("i")});
  d.type("  hello ");
  d.press({named(KeyCode::Enter)});
  d.events_tx.try_send(AgentOutput{"world"});
  d.app.poll_events();
  d.press({ch("i")});
  d.type("next");
  d.press({named(KeyCode::Enter)});
  EXPECT_EQ(d.app.output(), kArt + "\n»   hello \nT> world\n\n» next");
  EXPECT_EQ(d.app.history, (std::vector<std::string>{"»   hello ", "T> world", "» next"}));
  EXPECT_EQ(d.app.message_count, 3u);
  EXPECT_EQ(d.received(), (std::vector<std::string>{"  hello ", "next"}));
}

TEST(TuiAppTest, ALineTheFullChannelCannotTakeIsStillEchoedAndCounted) {
  Dashboard d;
  for (int i = 0; i < 257; ++i) {
    d.press({ch("i")});
    d.type("line " + std::to_string(i));
    d.press({named(KeyCode::Enter)});
  }
  EXPECT_EQ(d.app.message_count, 257u);
  EXPECT_TRUE(d.app.output().ends_with("\n» line 256"));
  const auto got = d.received();
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.back(), "line 255");
}

// The bound is the number of wrapped output lines minus the pane height: 14 art lines in a pane of
// 10 give 4. Up adds one up to the bound and Down takes one away.
TEST(TuiAppTest, ScrollingIsBoundedByTheWrappedOutput) {
  Dashboard d;
  // Without a frame drawn, or with a pane taller than the output, nothing scrolls.
  d.press({named(KeyCode::Up)});
  EXPECT_EQ(d.app.scroll, 0u);
  d.app.set_pane_size({80, 40});
  d.press({named(KeyCode::Up), named(KeyCode::Down), named(KeyCode::Down)});
  EXPECT_EQ(d.app.scroll, 0u);

  // The art is 14 lines; a pane of 10 rows hides 4 of them at most.
  d.app.set_pane_size({80, 10});
  EXPECT_EQ(d.app.scroll_bound(), 4u);
  d.press(std::vector<Key>(6, named(KeyCode::Up)));
  EXPECT_EQ(d.app.scroll, 4u);
  d.press({named(KeyCode::Down)});
  EXPECT_EQ(d.app.scroll, 3u);
  d.press({named(KeyCode::Up)});
  EXPECT_EQ(d.app.scroll, 4u);

  // An echoed line and a reply bring the newest output to the bottom.
  d.app.scroll = 0;
  d.press({ch("i"), ch("x"), named(KeyCode::Enter)});
  // Output that arrives sets scroll to the new bound: "\n» x" adds 2 lines, 16 - 10 = 6, and the
  // wrapped reply brings it to 8.
  EXPECT_EQ(d.app.scroll, 6u);
  d.events_tx.try_send(AgentOutput{"a reply long enough to wrap " + std::string(80, 'y')});
  d.app.poll_events();
  EXPECT_EQ(d.app.scroll, 8u);  // the reply takes two lines

  // After the output is replaced by something shorter, Down starts from the new end.
  d.type(":status");
  d.press({named(KeyCode::Enter), named(KeyCode::Down)});
  // The status report is shorter than the pane, so the bound is now 0 and Down stays at 0.
  EXPECT_EQ(d.app.scroll, 0u);
}

}  // namespace
}  // namespace talvoren::tui
