// Reading the numbers that the wizards ask for from what the user typed.
// Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvoren::tui {

// An unsigned 64-bit decimal: an optional "+", then ASCII digits only; nothing
// for any other text or a value that does not fit.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

// A decimal floating-point number in the usual forms: an optional sign,
// digits with an optional point and exponent, or the words for infinity and
// not-a-number. Nothing when the whole text is not one number.
std::optional<double> parse_decimal_float(std::string_view text);

}  // namespace talvoren::tui
