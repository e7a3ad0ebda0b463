// The start-up banner: coloured art on a terminal, a plain version box
// otherwise; and `strip_ansi` for texts that must not carry colour.
#pragma once

#include <string>
#include <string_view>

namespace talvoren::tui {

extern const std::string_view BANNER_ART;
extern const std::string_view VERSION_BOX;

// Removes colour and erase-in-line sequences (ESC "[" digits/semicolons "m" or "K").
std::string strip_ansi(std::string_view text);
// The art with its rows coloured, as shown on a terminal.
std::string render_banner_colored();
// The version box with coloured rows (the setup wizard's opening).
std::string render_fallback_colored();
// Writes the banner to standard output; a closed output is ignored.
void print_banner();

}  // namespace talvoren::tui
