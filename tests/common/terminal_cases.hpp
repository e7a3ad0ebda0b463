// Texts from outside that would drive a terminal, each with what a printer
// shows of it: the sequences taken out, the words around them kept.
#pragma once

#include <string>
#include <vector>

namespace talvoren::testing {

struct TerminalCase {
  const char* name;
  std::string text;
  std::string shown;
};

inline const std::vector<TerminalCase>& terminal_cases() {
  static const std::vector<TerminalCase> cases = {
      {"clipboard write", "clipboard<\x1b]52;c;aGk=\x07>", "clipboard<>"},
      {"title to BEL", "title<\x1b]0;T\x07>", "title<>"},
      {"title to ST", "title-st<\x1b]0;T\x1b\\>", "title-st<>"},
      {"clear screen", "clear<\x1b[2J>", "clear<>"},
      {"conceal", "conceal<\x1b[8m>", "conceal<>"},
      {"lone ESC", "lone<\x1b>", "lone<>"},
      {"carriage return", "cr<\r>", "cr<>"},
  };
  return cases;
}

}  // namespace talvoren::testing
