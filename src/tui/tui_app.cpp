/*
 * Holds the dashboard state and turns agent events and key presses into changes to it.
 * `poll_events` drains the event channel without blocking. `handle_key` dispatches by mode to the
 * Normal, Input or Command handler, and the two typing modes share `edit_line`. The output text
 * grows by appends and is replaced only by clear and status. Its wrapped lines are cached and
 * reset on replacement. `scroll` counts wrapped lines above the pane's top and is set to its bound
 * to follow the newest output.
 */
#include "tui/tui_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "support/text.hpp"
#include "tui/banner.hpp"
#include "tui/display_width.hpp"

namespace talvoren::tui {
namespace {

std::string banner_text() { return strip_ansi(BANNER_ART); }

// Removes the last character (all of its bytes) of UTF-8 `text`.
void pop_char(std::string& text) {
  if (text.empty()) return;
  // UTF-8 continuation bytes have the top bits 10, so stepping back over them finds the lead byte.
  // For "é" (0xC3 0xA9), both bytes are erased.
  std::size_t at = text.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.erase(at);
}

// A help row: "║", the text padded with blanks to 30 columns, "║".
std::string help_row(std::string_view text) {
  std::string row = "║";
  row += text;
  // Padding counts characters, not bytes, so "—" counts as one. A 26-character text gets 4 blanks.
  row.append(30 - support::char_count(text), ' ');
  row += "║";
  return row;
}

std::string border_row(std::string_view left, std::string_view right) {
  std::string row(left);
  // "═" is a multi-byte character, repeated 30 times to match the 30 columns inside each help row.
  for (int i = 0; i < 30; ++i) row += "═";
  row += right;
  return row;
}

}  // namespace

TuiApp::TuiApp(support::Receiver<TuiEvent> event_rx, support::Sender<std::string> input_tx)
    : start_time(std::chrono::steady_clock::now()),
      event_rx_(std::move(event_rx)),
      input_tx_(std::move(input_tx)),
      output_(banner_text()) {}

void TuiApp::poll_events() {
  for (;;) {
    auto [state, event] = event_rx_.try_recv();
    // Stops at the first status other than Item, whether the channel is empty or closed.
    if (state != support::RecvStatus::Item) return;
    apply(std::move(*event));
  }
}

void TuiApp::apply(TuiEvent event) {
  if (auto* out = std::get_if<AgentOutput>(&event)) {
    append_agent_output(out->text);
    status = "AGENT RESPONDED";
  } else if (auto* st = std::get_if<Status>(&event)) {
    status = std::move(st->text);
  } else {
    // Any event that is neither AgentOutput nor Status is taken as Stats.
    auto& stats = std::get<Stats>(event);
    provider = std::move(stats.provider);
    model = std::move(stats.model);
    tokens_used = stats.tokens_used;
    token_limit = stats.token_limit;
    // A Stats event with message_count 0 keeps the locally counted value.
    if (stats.message_count != 0) message_count = stats.message_count;
  }
}

void TuiApp::append_agent_output(const std::string& text) {
  // The entry gets the "T> " prefix and has its tabs expanded. It is stored in the output with a
  // newline before and after, and stored in the history without them.
  std::string entry = expand_tabs("T> " + text);
  output_ += '\n';
  output_ += entry;
  output_ += '\n';
  history.push_back(std::move(entry));
  ++message_count;
  scroll_to_bottom();
}

std::size_t TuiApp::wrapped_line_count(std::uint16_t width) const {
  // `wrapped_` is mutable, so this const query can update the cache, wrapping only text appended
  // since the last call at this width.
  wrapped_.update(output_, width);
  return wrapped_.size();
}

void TuiApp::replace_output(std::string text) {
  output_ = std::move(text);
  // The cached wrapped lines describe the old text, so they are discarded rather than extended.
  wrapped_.reset();
}

void TuiApp::set_pane_size(PaneSize size) {
  if (size.width == pane_.width && size.height == pane_.height) return;
  // Before the first frame there is no view to keep.
  const bool at_end = pane_.width > 0 && pane_.height > 0 && scroll >= scroll_bound();
  pane_ = size;
  if (at_end) scroll_to_bottom();
}

std::uint64_t TuiApp::scroll_bound() const {
  const std::size_t lines = wrapped_line_count(pane_.width);
  // For example, 50 wrapped lines in a 20-line pane give 30. Ten lines give 0, because the text
  // fits.
  return lines > pane_.height ? lines - pane_.height : 0;
}

void TuiApp::handle_key(const Key& key) {
  switch (mode) {
    case InputMode::Normal:
      return handle_normal_key(key);
    case InputMode::Input:
      return handle_input_key(key);
    case InputMode::Command:
      return handle_command_key(key);
  }
}

void TuiApp::handle_normal_key(const Key& key) {
  switch (key.code) {
    case KeyCode::Up:
      // Up reveals older lines by hiding more of them above the top, capped at the bound.
      scroll = std::min(scroll + 1, scroll_bound());
      return;
    case KeyCode::Down: {
      // `scroll` may stand past the end after the output was replaced.
      const std::uint64_t from = std::min(scroll, scroll_bound());
      scroll = from > 0 ? from - 1 : 0;
      return;
    }
    case KeyCode::Esc:
      should_quit = true;
      return;
    case KeyCode::Char:
      break;
    default:
      return;
  }
  // "/" enters Command mode with "/" already typed, while ":" enters it empty. `run_command`
  // accepts both "help" and "/help".
  if (key.text == "/") {
    mode = InputMode::Command;
    input = "/";
  } else if (key.text == ":") {
    mode = InputMode::Command;
    input.clear();
  } else if (key.text == "i" || key.text == "I") {
    mode = InputMode::Input;
    input.clear();
  } else if (key.text == "q") {
    should_quit = true;
  }
}

bool TuiApp::edit_line(const Key& key) {
  switch (key.code) {
    case KeyCode::Char:
      // The key's text is appended as it is, so one key may add several UTF-8 bytes.
      input += key.text;
      return false;
    case KeyCode::Backspace:
      pop_char(input);
      return false;
    case KeyCode::Esc:
      end_line();
      return false;
    case KeyCode::Enter:
      return true;
    default:
      return false;
  }
}

void TuiApp::end_line() {
  input.clear();
  mode = InputMode::Normal;
}

void TuiApp::handle_input_key(const Key& key) {
  if (!edit_line(key)) return;
  // An empty line sends and records nothing, but still leaves Input mode through `end_line`.
  if (!input.empty()) {
    // A full or closed channel drops the line; it is still echoed and counted.
    (void)input_tx_.try_send(input);
    // The user's entry gets a leading newline but no trailing one, so the next append's leading
    // newline ends it.
    std::string entry = "» " + input;
    output_ += '\n';
    output_ += entry;
    history.push_back(std::move(entry));
    ++message_count;
    scroll_to_bottom();
  }
  end_line();
}

void TuiApp::handle_command_key(const Key& key) {
  if (!edit_line(key)) return;
  run_command();
  end_line();
}

void TuiApp::run_command() {
  // Every entered command is recorded, the unknown ones included, before it is matched.
  history.push_back(":" + input);
  // The command is trimmed and lowercased, so " HELP " matches "help".
  const std::string word = support::to_lower(support::trim(input));
  if (word == "h" || word == "help" || word == "/help") {
    output_ += help_box();
    scroll_to_bottom();
  } else if (word == "q" || word == "quit" || word == "/quit") {
    should_quit = true;
  } else if (word == "clear" || word == "/clear") {
    replace_output(banner_text());
    status = "Cleared";
  } else if (word == "status" || word == "/status") {
    // `scroll` is not reset here. Down clamps it to the new bound before moving.
    replace_output(status_report(*this));
  } else {
    output_ += fmt::format("\nUnknown: {} — type /help\n", word);
    scroll_to_bottom();
  }
}

double usage_percent(std::uint64_t tokens_used, std::uint64_t token_limit) {
  if (token_limit == 0) return 0.0;
  // For example, 1024 of 4096 tokens gives 25.0.
  return static_cast<double>(tokens_used) / static_cast<double>(token_limit) * 100.0;
}

std::string help_box() {
  std::string box = "\n";
  for (const std::string& row : {
           border_row("╔", "╗"),
           help_row("  TalVoren Help"),
           border_row("╠", "╣"),
           help_row(" /help   — Show this help"),
           help_row(" /clear  — Clear output"),
           help_row(" /status — Dashboard status"),
           help_row(" /quit   — Exit TUI"),
           help_row(" i       — Input mode"),
           help_row(" q / Esc — Quit"),
           border_row("╚", "╝"),
       }) {
    box += row;
    box += '\n';
  }
  return box;
}

std::string status_report(const TuiApp& app) {
  const auto uptime = std::chrono::steady_clock::now() - app.start_time;
  // Uptime is taken as fractional seconds and printed with no decimals by the format below.
  const double seconds = std::chrono::duration<double>(uptime).count();
  return fmt::format(
      "Provider: {}\nModel: {}\nTokens: {}/{} ({:.1f}%)\nMessages: {}\nUptime: {:.0f}s\n",
      app.provider, app.model, app.tokens_used, app.token_limit,
      usage_percent(app.tokens_used, app.token_limit), app.message_count, seconds);
}

}  // namespace talvoren::tui
