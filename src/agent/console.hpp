// What a turn shows on the console: the reply on standard output and the
// thinking indicator on standard error. The indicator runs on a detached
// thread of its own; its handle belongs to the turn that started it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace talvoren::agent {

// True for "exit", "quit", "bye" and "/quit" in any letter case, nothing else.
bool should_exit(std::string_view line);
// "\n" bold green "T" reset "> " text "\n\n" on standard output, the text
// without terminal controls.
void display_output(std::string_view text);
std::string format_output(std::string_view text);

using ConsoleWriter = std::function<void(std::string_view)>;

// The sending end of the indicator's flag.
class ThinkingIndicator {
 public:
  struct State;
  explicit ThinkingIndicator(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ThinkingIndicator(ThinkingIndicator&&) noexcept = default;
  ThinkingIndicator& operator=(ThinkingIndicator&&) noexcept = default;
  ~ThinkingIndicator();

  // Tells the spinner to erase its line and end, pauses 50 ms so it can, and
  // releases the flag.
  void stop();

 private:
  std::shared_ptr<State> state_;
};

// Starts the spinner ("answering" with the elapsed seconds, ten frames a
// second). The writer defaults to standard error.
ThinkingIndicator start_thinking_indicator(ConsoleWriter writer = {});

}  // namespace talvoren::agent
