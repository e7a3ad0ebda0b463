// The dashboard's whole state: what the output pane shows, the status cards'
// values, the input mode and the line being typed, and its ends of the two
// channels to the agent thread. Used only by the thread that runs the
// dashboard loop; it shares nothing else with the agent thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/channel.hpp"
#include "tui/key_reader.hpp"
#include "tui/tui_event.hpp"
#include "tui/wrapped_lines.hpp"

namespace talvoren::tui {

// The size of the output pane's text area in the last frame drawn.
struct PaneSize {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

class TuiApp {
 public:
  TuiApp(support::Receiver<TuiEvent> event_rx, support::Sender<std::string> input_tx);

  // Applies every event waiting on the event channel, without waiting for more.
  void poll_events();
  // Records one reply of the agent in the output pane.
  void append_agent_output(const std::string& text);

  // The key handlers of the three modes. Only the key itself counts:
  // modifiers are not looked at, so Ctrl+C is the letter c.
  void handle_normal_key(const Key& key);
  void handle_input_key(const Key& key);
  void handle_command_key(const Key& key);
  // Hands the key to the handler of the current mode.
  void handle_key(const Key& key);

  // Called before each frame with the output pane's text area. When the
  // view showed the newest line, it still does at the new size.
  void set_pane_size(PaneSize size);
  PaneSize pane_size() const { return pane_; }
  // The largest useful `scroll`: wrapped lines of `output` at the pane's
  // width minus the pane's height, not below 0.
  std::uint64_t scroll_bound() const;

  // Everything the output pane shows, one text with newlines. It changes
  // only through the operations above.
  const std::string& output() const { return output_; }
  // `output` wrapped at `width`: the number of lines, and one of them. The
  // lines are kept between calls and only what was appended is wrapped anew.
  std::size_t wrapped_line_count(std::uint16_t width) const;
  std::string_view wrapped_line(std::size_t index) const { return wrapped_.line(output_, index); }

  std::string status = "READY";
  std::string input;
  std::vector<std::string> history;
  std::string provider = "—";
  std::string model = "—";
  std::string version = "v2.0.0";
  std::chrono::steady_clock::time_point start_time;
  // Wrapped lines of `output` hidden above the pane's top.
  std::uint64_t scroll = 0;
  std::uint64_t tokens_used = 0;
  std::uint64_t token_limit = 4096;
  std::uint64_t message_count = 0;
  bool should_quit = false;
  InputMode mode = InputMode::Normal;

 private:
  void apply(TuiEvent event);
  // The line editing both typing modes share; true when Enter ends the line.
  bool edit_line(const Key& key);
  // Leaves a typing mode for Normal with an empty line.
  void end_line();
  void run_command();
  void scroll_to_bottom() { scroll = scroll_bound(); }
  void replace_output(std::string text);

  support::Receiver<TuiEvent> event_rx_;
  support::Sender<std::string> input_tx_;
  PaneSize pane_;
  std::string output_;
  mutable WrappedLines wrapped_;
};

// The usage percentage: tokens used of the limit, 0 when the limit is 0.
double usage_percent(std::uint64_t tokens_used, std::uint64_t token_limit);

// The help box that "/help" appends, and the report that "/status" shows.
std::string help_box();
std::string status_report(const TuiApp& app);

}  // namespace talvoren::tui
