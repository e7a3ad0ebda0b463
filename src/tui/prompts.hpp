// Line-mode prompts for question-and-answer dialogues on an ordinary terminal
// (the setup and platform wizards): a one-line editor in raw mode, status
// lines, a yes/no question, a framed section title and a numbered menu. Each
// call blocks the calling thread until it is done; one dialogue on one
// terminal at a time.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvoren::tui {

// Where a dialogue reads and writes: the process's standard streams unless a
// test hands in others.
struct PromptStreams {
  int input = STDIN_FILENO;  // read unbuffered, so nothing past a line is consumed
  std::FILE* out = stdout;
  std::FILE* err = stderr;  // re-ask hints only
};

enum class StatusKind { Success, Error, Warning, Info };

// The edited line, unchanged (not trimmed), or nothing when the user pressed
// Esc or Ctrl-C, or when the input is not a terminal (then nothing is written).
// Keys held with Ctrl or Alt type nothing. A termination signal that ends the
// program meanwhile gives the terminal back first.
std::optional<std::string> text_input(std::string_view label,
                                      std::optional<std::string_view> default_text,
                                      const PromptStreams& io = {});

// `text_input` without a default for a secret (an API key, a bot token): each
// character shows as one "*", so that the secret never reaches the screen or
// its scrollback. The line returned is what was typed.
std::optional<std::string> secret_input(std::string_view label, const PromptStreams& io = {});

// The kind's icon, then the message in the kind's colour (none under
// NO_COLOR), then a line end.
void show_status(StatusKind kind, std::string_view message, const PromptStreams& io = {});

// Asks until the answer is yes or no; an empty answer takes the default. At
// the end of the input it ends the line and returns the default, or false
// without one.
bool confirm_prompt(std::string_view question, std::optional<bool> default_answer,
                    const PromptStreams& io = {});

// The title in bold between two bold rules.
void section_header(std::string_view title, const PromptStreams& io = {});

// The zero-based index of the chosen option, or nothing for "0. Cancel", an
// empty list or the end of the input (after which the line is ended).
std::optional<std::size_t> selection_menu(std::string_view title,
                                          std::span<const std::string_view> options,
                                          const PromptStreams& io = {});

// The colour and bold styles the prompts use; colour is left out when NO_COLOR
// is set and not empty.
std::string coloured(std::string_view text, int palette_index);
std::string bold(std::string_view text);

}  // namespace talvoren::tui
