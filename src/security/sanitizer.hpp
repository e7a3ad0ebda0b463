// The input sanitizer: cleans a line of user text before it becomes a user
// message. One pass strips control characters, caps the length, optionally
// collapses whitespace, masks personal data and credentials (e-mail
// addresses, phone numbers, API keys and tokens, IPv4 addresses) and replaces
// dangerous shell fragments. It never fails and keeps no mutable state, so
// one `Sanitizer` may be used from any number of threads at once.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoren::security {

// A detected stretch of text: byte offsets [first, second).
using TextSpan = std::pair<std::size_t, std::size_t>;

// The settings of one pass. A default-constructed value holds the defaults.
struct SanitizerConfig {
  // Matched without regard to letter case. Several start with a backquote;
  // the trailing blanks belong to the patterns.
  std::vector<std::string> blocked_patterns = {
      "`rm -rf /", "`rm -rf ~", "`sudo ", "| sh", "| bash", "| powershell",
      "`curl ",    "`wget ",    "$((",    "));",  "`;",
  };
  std::string blocked_replacement = "[blocked]";
  std::string redaction_text = "[redacted]";
  std::size_t max_input_length = 100000;  // in characters; 0 means no cap
  bool strip_control_chars = true;
  bool normalize_whitespace = false;
  bool redact_pii = true;
};

// The detectors: hand-written left-to-right byte scans. Each returns its spans
// in the order found; every span starts and ends on an ASCII character.
std::vector<TextSpan> detect_emails(std::string_view text);
std::vector<TextSpan> detect_phone_numbers(std::string_view text);
std::vector<TextSpan> detect_api_keys(std::string_view text);
std::vector<TextSpan> detect_ip_addresses(std::string_view text);

struct PiiDetector {
  std::string_view name;
  std::vector<TextSpan> (*detect)(std::string_view text);
};

class Sanitizer {
 public:
  // The configuration is not kept: each pass uses the one it is handed.
  explicit Sanitizer(const SanitizerConfig& config = {});

  // The whole pass. Input that is not valid UTF-8 is first decoded with
  // U+FFFD for each invalid sequence.
  std::string sanitize_input(std::string_view input, const SanitizerConfig& config) const;

  // Replaces each merged run of overlapping or touching spans found by
  // `detectors` with one `redaction_text`.
  static std::string redact_pii_inner(std::span<const PiiDetector> detectors, std::string_view text,
                                      std::string_view redaction_text);

  // Replaces every occurrence of each blocked pattern (compared in full
  // Unicode lower case) with `blocked_replacement`, pattern by pattern.
  static std::string block_patterns(std::string_view text, const SanitizerConfig& config);

  // "email", "phone", "api_key", "ip_address", in that order.
  std::span<const PiiDetector> detectors() const { return detectors_; }

 private:
  std::vector<PiiDetector> detectors_;
};

}  // namespace talvoren::security
