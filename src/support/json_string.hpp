// Writing a text as a JSON string by hand, for the few places that write
// their JSON themselves to fix its layout (the browser daemon's command line,
// a Discord message body). Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace talvoren::support {

// Appends `text` as a JSON string: the quotation mark, the reverse solidus
// and the control characters U+0000 to U+001F escaped (`\b`, `\f`, `\n`, `\r`,
// `\t`, else `\u00XX` in lower case), everything else written as itself in
// UTF-8, invalid sequences as U+FFFD. So the result never holds a raw line
// break, and it is byte for byte what the JSON library writes for the same
// text with its replacing error handler.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

}  // namespace talvoren::support
