#include "tui/prompts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "support/signals.hpp"
#include "support/text.hpp"
#include "tui/answers.hpp"
#include "tui/display_width.hpp"
#include "tui/key_reader.hpp"
#include "tui/raw_mode.hpp"

namespace talvoren::tui {
namespace {

// A longer answer than this is nobody's typing; the rest of its line is read
// and dropped so that the next question starts on the next line.
constexpr std::size_t kMaxLineBytes = 4096;

// One line from `fd` without its line end, or nothing at the end of the input
// (or on a read error, which ends the dialogue the same way). Reads a byte at a
// time: a buffered reader would swallow what the user typed ahead for the
// next prompt, which may read the terminal in raw mode. `ended` tells that
// the input ended before a line end.
std::optional<std::string> read_line(int fd, bool& ended) {
  std::string line;
  bool got_any = false;
  char byte = 0;
  ended = false;
  while (true) {
    const ssize_t n = ::read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got_any = true;
    if (byte == '\n') return line;
    if (line.size() < kMaxLineBytes) line.push_back(byte);
  }
  ended = true;
  if (!got_any) return std::nullopt;
  return line;
}

// The answer as the prompts compare it: valid UTF-8, trimmed of Unicode white space.
std::string cleaned(const std::string& line) {
  return std::string(support::trim(support::lossy_utf8(line)));
}

bool no_color() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && *value != '\0';
}

void write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

void flush(std::FILE* stream) {
  // A failed flush (a closed terminal) leaves nothing to do for a prompt.
  std::fflush(stream);
}

struct StatusStyle {
  std::string_view icon;
  int colour;
};

StatusStyle style_of(StatusKind kind) {
  switch (kind) {
    case StatusKind::Success:
      return {"✅ ", 10};
    case StatusKind::Error:
      return {"❌ ", 9};
    case StatusKind::Warning:
      return {"⚠️ ", 11};
    case StatusKind::Info:
      return {"ℹ️  ", 12};
  }
  return {"", 12};
}

// The answer to a question asked on `io.out`. Nobody typed a line end when
// the input ended (Ctrl-D), so one is written here: what follows then starts
// on a line of its own rather than after the question.
std::optional<std::string> read_answer(const PromptStreams& io) {
  bool ended = false;
  auto line = read_line(io.input, ended);
  if (ended) {
    write(io.out, "\n");
    flush(io.out);
  }
  return line;
}

// While a prompt holds the terminal in raw mode, a termination signal that
// ends the program (TERM, HUP, INT from outside) first ends the prompt's line
// and puts the terminal's settings back, so the shell gets it as it was.
class RestoreOnTermination {
 public:
  RestoreOnTermination(const RawMode& raw, std::FILE* out) {
    support::set_termination_cleanup([fd = raw.fd(), saved = raw.saved(), out_fd = ::fileno(out)] {
      if (out_fd >= 0) (void)!::write(out_fd, "\r\n", 2);
      ::tcsetattr(fd, TCSANOW, &saved);
    });
  }
  ~RestoreOnTermination() { support::set_termination_cleanup({}); }
  RestoreOnTermination(const RestoreOnTermination&) = delete;
  RestoreOnTermination& operator=(const RestoreOnTermination&) = delete;
};

enum class Echo { Plain, Masked };

// U+0080 to U+009F: controls like C0, which the key reader never hands on as
// characters; these come as characters and must be dropped here. Echoed, one
// (U+009B) would start a control sequence on some terminals.
bool is_c1_control(std::string_view text) {
  return text.size() == 2 && static_cast<unsigned char>(text[0]) == 0xC2 &&
         static_cast<unsigned char>(text[1]) <= 0x9F;
}

std::optional<std::string> edit_line(std::string_view label,
                                     std::optional<std::string_view> default_text,
                                     const PromptStreams& io, Echo echo) {
  auto raw = RawMode::enable(io.input);
  if (!raw) return std::nullopt;
  const RestoreOnTermination rescue(*raw, io.out);
  std::string buffer(default_text.value_or(""));
  write(io.out, fmt::format("{}: {}", label, buffer));
  flush(io.out);

  // Raw mode also stops the terminal from turning a line feed into a carriage
  // return and a line feed, so every line this prompt ends it ends with both.
  constexpr std::string_view kLineEnd = "\r\n";
  // One byte a read: what was typed after Enter belongs to the next question.
  KeyReader keys(io.input, KeyReader::DEFAULT_ESCAPE_TIMEOUT, 1);
  std::optional<std::string> result;
  while (true) {
    auto event = keys.read();
    if (!event) {
      // The input has gone (or failed): the next line must not start here.
      write(io.out, kLineEnd);
      break;
    }
    if (!event->is_key()) continue;
    const Key& key = event->key;
    if (key.is_ctrl_c()) {
      write(io.out, "^C");
      write(io.out, kLineEnd);
      break;
    }
    if (key.code == KeyCode::Enter) {
      write(io.out, kLineEnd);
      result = std::move(buffer);
      break;
    }
    if (key.code == KeyCode::Esc) {
      write(io.out, kLineEnd);
      break;
    }
    if (key.code == KeyCode::Backspace) {
      if (buffer.empty()) continue;
      const std::size_t last = support::floor_boundary(buffer, buffer.size() - 1);
      // A wide character (漢) takes two columns, and both must be blanked.
      const std::size_t columns =
          echo == Echo::Masked
              ? 1
              : std::max<std::size_t>(1, display_width(std::string_view(buffer).substr(last)));
      buffer.erase(last);
      write(io.out,
            std::string(columns, '\b') + std::string(columns, ' ') + std::string(columns, '\b'));
    } else if (key.is_char() && !key.ctrl && !key.alt && !is_c1_control(key.text)) {
      // A Ctrl or Alt key is an editing command elsewhere (Ctrl-U, Alt-B);
      // typing its letter would slip it unseen into a URL or a key.
      buffer += key.text;
      write(io.out, echo == Echo::Masked ? "*" : key.text);
    } else {
      continue;
    }
    flush(io.out);
  }
  flush(io.out);
  (void)raw->restore();  // a terminal that cannot be restored leaves nothing to do here
  return result;
}

}  // namespace

std::optional<std::string> text_input(std::string_view label,
                                      std::optional<std::string_view> default_text,
                                      const PromptStreams& io) {
  return edit_line(label, default_text, io, Echo::Plain);
}

std::optional<std::string> secret_input(std::string_view label, const PromptStreams& io) {
  return edit_line(label, std::nullopt, io, Echo::Masked);
}

std::string coloured(std::string_view text, int palette_index) {
  if (no_color()) return std::string(text);
  return fmt::format("\x1b[38;5;{}m{}\x1b[39m", palette_index, text);
}

std::string bold(std::string_view text) { return fmt::format("\x1b[1m{}\x1b[0m", text); }

void show_status(StatusKind kind, std::string_view message, const PromptStreams& io) {
  const StatusStyle style = style_of(kind);
  write(io.out, fmt::format("{}{}\n", style.icon, coloured(message, style.colour)));
  flush(io.out);
}

bool confirm_prompt(std::string_view question, std::optional<bool> default_answer,
                    const PromptStreams& io) {
  const std::string_view hint = !default_answer ? "[y/n]" : *default_answer ? "[Y/n]" : "[y/N]";
  while (true) {
    write(io.out, fmt::format("{} {}: ", question, hint));
    flush(io.out);
    const auto line = read_answer(io);
    if (!line) return default_answer.value_or(false);
    const std::string answer = support::to_lower(cleaned(*line));
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
    if (answer.empty()) {
      if (default_answer) return *default_answer;
      continue;
    }
    write(io.err, "  Please answer 'y' or 'n'.\n");
    flush(io.err);
  }
}

void section_header(std::string_view title, const PromptStreams& io) {
  std::string rule;
  for (std::size_t i = 0; i < title.size() + 4; ++i) rule += "─";
  const std::string framed = bold(rule);
  write(io.out, fmt::format("\n {} \n  {}  \n {} \n\n", framed, bold(title), framed));
  flush(io.out);
}

std::optional<std::size_t> selection_menu(std::string_view title,
                                          std::span<const std::string_view> options,
                                          const PromptStreams& io) {
  if (options.empty()) return std::nullopt;
  std::string menu = fmt::format("\n{}\n", title);
  for (std::size_t i = 0; i < options.size(); ++i) {
    menu += fmt::format("  {}. {}\n", i + 1, options[i]);
  }
  menu += "  0. Cancel\n";
  write(io.out, menu);
  while (true) {
    write(io.out, fmt::format("Enter choice [0-{}]: ", options.size()));
    flush(io.out);
    const auto line = read_answer(io);
    if (!line) return std::nullopt;
    const std::string answer = cleaned(*line);
    if (answer.empty()) continue;
    const auto value = parse_unsigned_decimal(answer);
    if (value && *value == 0) return std::nullopt;
    if (value && *value <= options.size()) return static_cast<std::size_t>(*value - 1);
    write(io.err,
          fmt::format("  Invalid choice. Enter a number between 0 and {}.\n", options.size()));
    flush(io.err);
  }
}

}  // namespace talvoren::tui
