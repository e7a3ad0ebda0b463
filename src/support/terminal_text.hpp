// Making text from outside (a model's reply, a web page, a name read from
// disk) inert before it is written to a terminal: no sequence in it can set
// the clipboard or the window title, clear or hide the screen, or move the
// cursor. Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace talvoren::support {

// `text` without terminal controls:
// - a CSI sequence (ESC "[", parameter and intermediate bytes, a final byte)
//   is taken out whole, an unfinished one at the end of the text too;
// - a string sequence (ESC then "]", "P", "X", "^" or "_": OSC, DCS, SOS, PM,
//   APC) is taken out whole when BEL or ST (ESC "\" or U+009C) ends it
//   before the next line feed or ESC; otherwise only its ESC goes and the
//   text after it stays;
// - a C1 control (U+0080 to U+009F) goes alone and starts no sequence;
// - every other C0 control, DEL and a lone ESC go too, except line feed and
//   tab.
// Bytes that are not UTF-8 become U+FFFD first. Linear in the text's size.
std::string strip_terminal_controls(std::string_view text);

}  // namespace talvoren::support
