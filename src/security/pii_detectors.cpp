// The sanitizer's personal-data detectors. Every character class here is
// ASCII, so spans never cut a multi-byte character.
#include <algorithm>
#include <array>

#include "security/sanitizer.hpp"

namespace talvoren::security {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

bool is_local_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; }
bool is_domain_char(char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; }
bool is_phone_char(char c) {
  return is_digit(c) || c == '(' || c == ')' || c == '+' || c == '-' || c == '.';
}
bool is_key_char(char c) { return is_alnum(c) || c == '-' || c == '_'; }

// The end of the run of `pred` characters starting at `from`.
template <typename Pred>
std::size_t run_end(std::string_view text, std::size_t from, Pred pred) {
  while (from < text.size() && pred(text[from])) ++from;
  return from;
}

// Walks the text: at a byte that can start a run, takes the longest run of
// `in_run` bytes from there, keeps it as a span when `accept` says so, and
// resumes after it either way.
template <typename Start, typename InRun, typename Accept>
std::vector<TextSpan> scan_runs(std::string_view text, Start starts, InRun in_run, Accept accept) {
  std::vector<TextSpan> spans;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!starts(text[pos])) {
      ++pos;
      continue;
    }
    const std::size_t end = run_end(text, pos, in_run);
    if (accept(text.substr(pos, end - pos))) spans.emplace_back(pos, end);
    pos = end;
  }
  return spans;
}

bool is_octet(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  if (part.size() > 1 && part[0] == '0') return false;
  int value = 0;
  for (char c : part) value = value * 10 + (c - '0');
  return value <= 255;
}

bool is_ipv4(std::string_view run) {
  std::size_t parts = 0;
  while (true) {
    const auto dot = run.find('.');
    if (!is_octet(run.substr(0, dot))) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    run.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// The published key and token prefixes of OpenAI, generic API keys, GitHub,
// Slack and AWS; none is a prefix of another.
constexpr std::array<std::string_view, 10> kKeyPrefixes = {
    "sk-", "api-", "pk-", "ghp_", "gho_", "ghu_", "xoxb-", "xoxp-", "xapp-", "AKIA",
};
constexpr std::size_t kMinKeyLength = 10;

}  // namespace

std::vector<TextSpan> detect_emails(std::string_view text) {
  std::vector<TextSpan> spans;
  std::size_t pos = 0;
  while ((pos = text.find('@', pos)) != std::string_view::npos) {
    std::size_t start = pos;
    while (start > 0 && is_local_char(text[start - 1])) --start;
    const std::size_t end = run_end(text, pos + 1, is_domain_char);
    const std::string_view domain = text.substr(pos + 1, end - pos - 1);
    const bool address = start < pos && domain.size() >= 3 &&
                         domain.find('.') != std::string_view::npos && is_letter(domain.back());
    if (address) {
      spans.emplace_back(start, end);
      pos = end;
    } else {
      pos = pos + 1;
    }
  }
  return spans;
}

std::vector<TextSpan> detect_phone_numbers(std::string_view text) {
  return scan_runs(
      text, [](char c) { return c == '+' || is_digit(c); }, is_phone_char,
      [](std::string_view run) {
        const auto digits = std::count_if(run.begin(), run.end(), is_digit);
        return digits >= 7 && digits <= 15;
      });
}

std::vector<TextSpan> detect_api_keys(std::string_view text) {
  std::vector<TextSpan> spans;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view rest = text.substr(pos);
    std::size_t prefix = 0;
    for (std::string_view candidate : kKeyPrefixes) {
      if (rest.starts_with(candidate)) prefix = candidate.size();
    }
    if (prefix == 0) {
      ++pos;
      continue;
    }
    const std::size_t end = run_end(text, pos + prefix, is_key_char);
    if (end - pos >= kMinKeyLength) spans.emplace_back(pos, end);
    pos = end;
  }
  return spans;
}

std::vector<TextSpan> detect_ip_addresses(std::string_view text) {
  return scan_runs(
      text, is_digit, [](char c) { return is_digit(c) || c == '.'; }, is_ipv4);
}

}  // namespace talvoren::security
