/*
 * Resolves the text of a plain scalar to null, boolean, integer or float; each function returns
 * nothing when the text is not of its kind, so a caller can try them in turn.
 */
#include "core/yaml_scalar.hpp"

#include <cstdlib>
#include <limits>
#include <string>

namespace talvoren::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns 99 for any character that is not a hex digit, which every base then rejects.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

bool is_yaml_null(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> yaml_bool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

std::optional<YamlInteger> yaml_integer(std::string_view text) {
  YamlInteger out;
  // The sign is read before the base prefix, so "-0x10" gives negative with magnitude 16.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    out.negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const int d = digit_value(c);
    if (d >= static_cast<int>(base)) return std::nullopt;
    // On overflow the magnitude stops growing but the scan goes on, so "18446744073709551616" sets
    // `overflow` while "99999999999999999999z" still fails on the 'z'.
    if (out.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / base) {
      out.overflow = true;
    } else {
      out.magnitude = out.magnitude * base + d;
    }
  }
  return out;
}

std::optional<double> yaml_float(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  // The sign is taken from the original text and applies only to the infinity words; strtod reads
  // it for every other number.
  const double sign = !text.empty() && text[0] == '-' ? -1.0 : 1.0;
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return sign * std::numeric_limits<double>::infinity();
  }
  // The not-a-number words take no sign: "-.nan" falls through and is rejected because it has no
  // digits.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // [0-9]* ( . [0-9]* )? ( [eE] [-+]? [0-9]+ )?, with at least one digit
  // before the exponent and a fraction or an exponent present.
  std::size_t i = 0, mantissa_digits = 0;
  bool fraction = false, exponent = false;
  while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    fraction = true;
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (fraction && body[0] == '.' && i == 1) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == start) return std::nullopt;
  }
  // Accepts "1e5" and "1.5" but rejects "12", which has neither a fraction nor an exponent, and
  // "1.5x", which has trailing text.
  if (i != body.size() || (!fraction && !exponent)) return std::nullopt;
  // strtod needs a NUL-terminated string, so the full signed text is copied first.
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace talvoren::core
