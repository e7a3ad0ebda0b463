// How the browser tools show a list of texts to the model: ["a", "b"], each
// text quoted, with anything that would not read back as itself escaped.
// Pure functions; any thread.
#pragma once

#include <span>
#include <string>

namespace talvoren::agent {

// `[` then each text in double quotes, separated by ", ", then `]`. Inside a
// text `"` and `\` take a backslash; CR, LF, tab and NUL read \r \n \t \0;
// every other control character, character that is not printable, or
// combining mark reads \u{hex} with its code point in lower-case hex.
std::string list_notation(std::span<const std::string> texts);

}  // namespace talvoren::agent
