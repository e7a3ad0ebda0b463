// What a plain (unquoted) YAML scalar means under the YAML 1.2 core schema,
// with two deliberate narrowings for integers: a leading zero followed by more
// digits is not a number, and 0b (base 2) is accepted beside 0x and 0o.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvoren::core {

// The empty text and "~", "null", "Null", "NULL".
bool is_yaml_null(std::string_view text);
// true/True/TRUE and false/False/FALSE only.
std::optional<bool> yaml_bool(std::string_view text);

struct YamlInteger {
  bool negative = false;
  bool overflow = false;  // the magnitude does not fit 64 bits
  std::uint64_t magnitude = 0;
};
std::optional<YamlInteger> yaml_integer(std::string_view text);

// A float in the core schema's notation (a fraction or an exponent, or one of
// the infinity and not-a-number words); plain integers are not included.
std::optional<double> yaml_float(std::string_view text);

}  // namespace talvoren::core
