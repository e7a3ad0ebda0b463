// A tmux server of the test's own, for driving the real binary on a real
// terminal: start a session running a command, type into it, read the
// screen back.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/eventually.hpp"
#include "common/test_util.hpp"

namespace talvoren::testing {

bool tmux_available();

// Its socket lives in a fresh temporary directory and it reads no
// configuration file; it is killed with everything in it when the object goes.
class TmuxServer {
 public:
  TmuxServer() = default;
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  RunResult tmux(std::vector<std::string> args) const;
  // The visible text of the pane "main", trailing blanks of each line dropped.
  std::string screen() const;
  // A tmux format evaluated for the pane "main", such as "#{cursor_x}".
  std::string query(const std::string& format) const;

 private:
  TempDir dir_;
};

std::vector<std::string> split_lines(std::string_view text);

}  // namespace talvoren::testing
