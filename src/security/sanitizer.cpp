#include "security/sanitizer.hpp"

#include <algorithm>

#include "support/log.hpp"
#include "support/text.hpp"

namespace talvoren::security {
namespace {

constexpr std::string_view kTarget = "talvoren_security::sanitizer";

bool is_stripped_control(unsigned char c) {
  return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

bool is_collapsed_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Byte length of the UTF-8 character that starts with `lead` (valid text).
std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Control characters are ASCII bytes, which never occur inside a multi-byte
// character, so they can be dropped byte by byte.
std::string strip_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!is_stripped_control(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n)
    end += char_length(static_cast<unsigned char>(text[end]));
  return std::string(text.substr(0, std::min(end, text.size())));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!is_collapsed_space(text[i])) {
      out += text[i++];
      continue;
    }
    out += ' ';
    while (i < text.size() && is_collapsed_space(text[i])) ++i;
  }
  return std::string(support::trim(out));
}

std::string valid_utf8(std::string_view text) {
  return support::is_valid_utf8(text) ? std::string(text) : support::lossy_utf8(text);
}

// Where each character of `text` starts, in `text` and in its lower-cased
// form: entry i is (offset in text, offset in lower) of character i, with a
// final entry for the ends. Lower-casing maps character by character except
// for the final sigma, whose two forms have the same length, so the offsets
// agree with the lower-casing of the whole text.
struct LowerMap {
  std::string lower;
  std::vector<std::pair<std::size_t, std::size_t>> starts;
};

LowerMap lower_with_offsets(std::string_view text, std::string lower) {
  LowerMap map;
  std::size_t lower_size = 0;
  for (std::size_t i = 0; i < text.size();) {
    map.starts.emplace_back(i, lower_size);
    const std::size_t len =
        std::min(char_length(static_cast<unsigned char>(text[i])), text.size() - i);
    lower_size += len == 1 ? 1 : support::to_lower(text.substr(i, len)).size();
    i += len;
  }
  map.starts.emplace_back(text.size(), lower_size);
  map.lower = std::move(lower);
  if (map.lower.size() != lower_size) {
    // Defensive: should the lengths ever disagree, search the per-character
    // form so that offsets and text stay in step.
    map.lower.clear();
    for (std::size_t k = 0; k + 1 < map.starts.size(); ++k) {
      const auto [from, _] = map.starts[k];
      map.lower += support::to_lower(text.substr(from, map.starts[k + 1].first - from));
    }
  }
  return map;
}

// Replaces the occurrences of `lower_pattern` found in the lower-cased text.
// An occurrence that begins or ends inside the lower-case form of one
// character takes that whole character with it.
std::string replace_occurrences(std::string_view text, const LowerMap& map,
                                std::string_view lower_pattern, std::string_view replacement) {
  const auto& starts = map.starts;
  std::string out;
  std::size_t copied = 0;  // in text
  std::size_t search = 0;  // in lower
  std::size_t pos;
  while ((pos = map.lower.find(lower_pattern, search)) != std::string::npos) {
    const std::size_t end = pos + lower_pattern.size();
    // Last character starting at or before pos; first boundary at or after end.
    auto first = std::upper_bound(starts.begin(), starts.end(), pos,
                                  [](std::size_t v, const auto& s) { return v < s.second; }) -
                 1;
    auto last = std::lower_bound(starts.begin(), starts.end(), end,
                                 [](const auto& s, std::size_t v) { return s.second < v; });
    out.append(text.substr(copied, first->first - copied));
    out.append(replacement);
    copied = last->first;
    search = last->second;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

Sanitizer::Sanitizer(const SanitizerConfig&)
    : detectors_{{"email", detect_emails},
                 {"phone", detect_phone_numbers},
                 {"api_key", detect_api_keys},
                 {"ip_address", detect_ip_addresses}} {}

std::string Sanitizer::sanitize_input(std::string_view input, const SanitizerConfig& config) const {
  std::string text = valid_utf8(input);
  if (config.strip_control_chars) text = strip_controls(text);
  if (config.max_input_length != 0 && text.size() > config.max_input_length) {
    support::log::debug(kTarget, "Input truncated from {} to {} chars", input.size(),
                        config.max_input_length);
    if (support::char_count(text) > config.max_input_length)
      text = first_chars(text, config.max_input_length);
  }
  if (config.normalize_whitespace) text = collapse_whitespace(text);
  if (config.redact_pii) text = redact_pii_inner(detectors_, text, config.redaction_text);
  return block_patterns(text, config);
}

std::string Sanitizer::redact_pii_inner(std::span<const PiiDetector> detectors,
                                        std::string_view text, std::string_view redaction_text) {
  std::vector<TextSpan> spans;
  for (const PiiDetector& detector : detectors) {
    auto found = detector.detect(text);
    spans.insert(spans.end(), found.begin(), found.end());
  }
  if (spans.empty()) return std::string(text);
  std::stable_sort(spans.begin(), spans.end(),
                   [](const TextSpan& a, const TextSpan& b) { return a.first < b.first; });

  std::vector<TextSpan> merged;
  for (const TextSpan& span : spans) {
    // Touching spans (start == previous end) merge as well.
    if (!merged.empty() && span.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }

  std::string out;
  std::size_t copied = 0;
  for (const TextSpan& span : merged) {
    out.append(text.substr(copied, span.first - copied));
    out.append(redaction_text);
    copied = span.second;
  }
  out.append(text.substr(copied));
  return out;
}

std::string Sanitizer::block_patterns(std::string_view input, const SanitizerConfig& config) {
  std::string text = valid_utf8(input);
  for (const std::string& pattern : config.blocked_patterns) {
    // An empty pattern would match everywhere; it blocks nothing.
    const std::string lower_pattern = support::to_lower(pattern);
    if (lower_pattern.empty()) continue;
    std::string lower = support::to_lower(text);
    if (lower.find(lower_pattern) == std::string::npos) continue;
    support::log::debug(kTarget, "Blocked dangerous pattern: {}", pattern);
    text = replace_occurrences(text, lower_with_offsets(text, std::move(lower)), lower_pattern,
                               config.blocked_replacement);
  }
  return text;
}

}  // namespace talvoren::security
