// Making text from outside (a model's reply, a web page, a name read from
// disk) inert before it is written to a terminal: no sequence in it can set
// the clipboard or the window title, clear or hide the screen, or move the
// cursor. Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace talvoren::support {

// `text` without terminal controls: CSI sequences (ESC "[" or U+009B, then
// parameter and intermediate bytes and a final byte) and OSC sequences (ESC "]"
// or U+009D, up to BEL or ST, ST being ESC "\" or U+009C) are taken out whole,
// an unfinished one to the end of the text; every other C0 and C1 control,
// DEL and a lone ESC are taken out too, except line feed and tab. Bytes that
// are not UTF-8 become U+FFFD first. One pass over the text.
std::string strip_terminal_controls(std::string_view text);

}  // namespace talvoren::support
