// Texts from outside that would drive a terminal, each with what a printer
// shows of it (the sequences taken out, the words around them kept) and how
// a log record writes it (every control escaped, nothing taken out). One
// table for both, so the terminal filter and the log escaper agree on which
// characters are controls, the 8-bit C1 forms among them.
#pragma once

#include <string>
#include <vector>

namespace talvoren::testing {

struct TerminalCase {
  const char* name;
  std::string text;
  std::string shown;   // on a terminal
  std::string logged;  // in a log record's message or field value
};

// No text holds a line feed, a tab or a slash, so each can be a line of a
// page and a file name too.
inline const std::vector<TerminalCase>& terminal_cases() {
  static const std::vector<TerminalCase> cases = {
      {"clipboard write", "clipboard<\x1b]52;c;aGk=\x07>", "clipboard<>",
       "clipboard<\\u001b]52;c;aGk=\\u0007>"},
      {"title to BEL", "title<\x1b]0;T\x07>", "title<>", "title<\\u001b]0;T\\u0007>"},
      {"title to ST", "title-st<\x1b]0;T\x1b\\>", "title-st<>", "title-st<\\u001b]0;T\\u001b\\>"},
      {"title to C1 ST", "title-c1st<\x1b]0;T\xC2\x9C>", "title-c1st<>",
       "title-c1st<\\u001b]0;T\\u009c>"},
      {"DCS to ST", "dcs<\x1bP1$r\x1b\\>", "dcs<>", "dcs<\\u001bP1$r\\u001b\\>"},
      {"APC to BEL", "apc<\x1b_Gi=1\x07>", "apc<>", "apc<\\u001b_Gi=1\\u0007>"},
      {"clear screen", "clear<\x1b[2J>", "clear<>", "clear<\\u001b[2J>"},
      {"conceal", "conceal<\x1b[8m>", "conceal<>", "conceal<\\u001b[8m>"},
      {"lone ESC", "lone<\x1b>", "lone<>", "lone<\\u001b>"},
      {"carriage return", "cr<\r>", "cr<>", "cr<\\r>"},
      {"title never ended", "open-osc<\x1b]0;T>", "open-osc<]0;T>", "open-osc<\\u001b]0;T>"},
      // 8-bit forms: each C1 character goes alone and opens nothing.
      {"C1 CSI",
       "c1-csi<\xC2\x9B"
       "2J>",
       "c1-csi<2J>", "c1-csi<\\u009b2J>"},
      {"C1 OSC to BEL",
       "c1-osc<\xC2\x9D"
       "0;T\x07>",
       "c1-osc<0;T>", "c1-osc<\\u009d0;T\\u0007>"},
      {"C1 DCS to C1 ST", "c1-dcs<\xC2\x90q\xC2\x9C>", "c1-dcs<q>", "c1-dcs<\\u0090q\\u009c>"},
      {"C1 NEL, SOS and APC", "c1-other<\xC2\x85\xC2\x98\xC2\x9F>", "c1-other<>",
       "c1-other<\\u0085\\u0098\\u009f>"},
      // Everyday mojibake holds C1 characters: the letters around them stay.
      {"mojibake of a closing quote",
       "quote<\xC3\xA2\xC2\x80\xC2\x9D"
       "fine>",
       "quote<\xC3\xA2"
       "fine>",
       "quote<\xC3\xA2\\u0080\\u009d"
       "fine>"},
      {"mojibake of a capital U circumflex",
       "umlaut<\xC3\x83\xC2\x9B"
       "ber uns>",
       "umlaut<\xC3\x83"
       "ber uns>",
       "umlaut<\xC3\x83\\u009b"
       "ber uns>"},
  };
  return cases;
}

}  // namespace talvoren::testing
