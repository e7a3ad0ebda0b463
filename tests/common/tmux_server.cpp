/*
 * Drives a private tmux server through the tmux command line. Each call runs the tmux binary
 * against a socket inside the object's own temporary directory, reading no configuration file, and
 * returns its output. The destructor kills that server. screen and query read back the pane named
 * main.
 */
#include "common/tmux_server.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/text.hpp"

namespace talvoren::testing {

bool tmux_available() { return run_program({"tmux", "-V"}).exit_code == 0; }

TmuxServer::~TmuxServer() { tmux({"kill-server"}); }

RunResult TmuxServer::tmux(std::vector<std::string> args) const {
  // TMUX is unset so the call is not treated as coming from inside another tmux session.
  args.insert(args.begin(), {"tmux", "-S", (dir_ / "tmux.sock").string(), "-f", "/dev/null"});
  // The server runs pane commands with the shell it finds in SHELL.
  return run_program(args, {{"TMUX", std::nullopt}, {"SHELL", "/bin/sh"}});
}

std::string TmuxServer::screen() const { return tmux({"capture-pane", "-p", "-t", "main"}).out; }

std::string TmuxServer::query(const std::string& format) const {
  return std::string(support::trim(tmux({"display-message", "-p", "-t", "main", format}).out));
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Using <= makes text that ends in a newline give a final empty line, and empty text give one
  // empty line: "a\nb\n" gives {"a", "b", ""}, because the last pass finds no newline, clamps end
  // to 4 and cuts an empty piece.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace talvoren::testing
