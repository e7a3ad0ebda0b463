/*
 * Builds the start-up banner. render_pieces splits a text at its newlines and asks a callback for
 * each piece's colour by its index, wrapping a coloured piece in that colour and a reset. The two
 * render functions differ only in their callbacks. print_banner picks the coloured art when
 * standard output is a terminal and the version box otherwise.
 */
#include "tui/banner.hpp"

#include <unistd.h>

#include <cstdio>

#include <re2/re2.h>

namespace talvoren::tui {

// Fifteen pieces when split at newlines: an empty one, six of emblem, five of
// name, an empty one, the slogan, and the empty one after the last newline.
const std::string_view BANNER_ART = R"(
                          o
                          |
       ----- .-----------[_]-----------. -----
    -------- |   [ ^ ]         [ ^ ]   | --------
       ----- |          `---'          | -----
             '-------------------------'
  _____  _    _ __     __ ___   ____   _____  _   _
 |_   _|/ \  | |\ \   / // _ \ |  _ \ | ____|| \ | |
   | | / _ \ | | \ \ / /| | | || |_) ||  _|  |  \| |
   | |/ ___ \| |__\ V / | |_| ||  _ < | |___ | |\  |
   |_/_/   \_\____|\_/   \___/ |_| \_\|_____||_| \_|

  o ------- your agent at the terminal ------- o
)";

const std::string_view VERSION_BOX =
    "\n"
    "╔══════════════════════════════════════════╗\n"
    "║  TalVoren  v2.0.0                        ║\n"
    "║  AI agent platform                       ║\n"
    "╚══════════════════════════════════════════╝\n";

namespace {

constexpr std::string_view kReset = "\x1b[0m";

// Every piece is followed by a newline, including the one after a final newline, so "a\n" renders
// as "a\n\n". An empty colour adds neither an escape nor a reset.
template <typename F>
std::string render_pieces(std::string_view text, F&& colour_of) {
  std::string out;
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::string_view colour = colour_of(index, piece);
    if (colour.empty()) {
      out += piece;
    } else {
      out += colour;
      out += piece;
      out += kReset;
    }
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
    ++index;
  }
  return out;
}

bool is_blank(std::string_view piece) {
  return piece.find_first_not_of(" \t\r") == std::string_view::npos;
}

void write_stdout(std::string_view text) {
  // A closed pipe yields EPIPE here (SIGPIPE is ignored by the program); the
  // banner is not worth failing for.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  // Clears the stream's error flag so that a failed banner write is not seen by later checks of
  // stdout.
  std::clearerr(stdout);
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out(text);
  // Other escape sequences pass through unchanged.
  RE2::GlobalReplace(&out, R"(\x1b\[[0-9;]*[mK])", "");
  return out;
}

std::string render_banner_colored() {
  return render_pieces(BANNER_ART, [](std::size_t index, std::string_view piece) {
    // Blank rows get no colour, so they carry no escape sequences.
    if (is_blank(piece)) return std::string_view{};
    // Pieces 7 to 11 are the five rows of the name, in bright yellow; the emblem and the slogan
    // are bright white.
    return index >= 7 && index <= 11 ? std::string_view("\x1b[93m") : std::string_view("\x1b[97m");
  });
}

std::string render_fallback_colored() {
  return render_pieces(VERSION_BOX, [](std::size_t index, std::string_view) {
    // Piece 0 is the box's leading empty line, 1 and 4 are its borders, and 2 and 3 are its text
    // rows, each in a 256-colour palette shade.
    switch (index) {
      case 1:
      case 4:
        return std::string_view("\x1b[38;5;214m");
      case 2:
        return std::string_view("\x1b[38;5;208m");
      case 3:
        return std::string_view("\x1b[38;5;18m");
      default:
        return std::string_view{};
    }
  });
}

void print_banner() {
  const std::string text =
      isatty(STDOUT_FILENO) ? render_banner_colored() : strip_ansi(VERSION_BOX);
  write_stdout(text + "\n");
}

}  // namespace talvoren::tui
