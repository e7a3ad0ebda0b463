#include "support/secrets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <queue>

namespace talvoren::support {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at` as a number.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// What one place of a text stands for once its escapes are read: a byte
// ("%hh"), a character ("\uhhhh", or a pair of them for one outside the basic
// plane), or else the byte itself.
struct Unit {
  char bytes[4] = {};
  std::size_t size = 1;    // bytes it stands for
  std::size_t length = 1;  // bytes of the text it takes
};

Unit utf8_unit(std::uint32_t code, std::size_t length) {
  Unit unit;
  unit.length = length;
  auto put = [&](std::size_t index, std::uint32_t value) {
    unit.bytes[index] = static_cast<char>(value);
  };
  if (code < 0x80) {
    put(0, code);
    unit.size = 1;
  } else if (code < 0x800) {
    put(0, 0xC0 | (code >> 6));
    put(1, 0x80 | (code & 0x3F));
    unit.size = 2;
  } else if (code < 0x10000) {
    put(0, 0xE0 | (code >> 12));
    put(1, 0x80 | ((code >> 6) & 0x3F));
    put(2, 0x80 | (code & 0x3F));
    unit.size = 3;
  } else {
    put(0, 0xF0 | (code >> 18));
    put(1, 0x80 | ((code >> 12) & 0x3F));
    put(2, 0x80 | ((code >> 6) & 0x3F));
    put(3, 0x80 | (code & 0x3F));
    unit.size = 4;
  }
  return unit;
}

Unit decode_unit(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '%' && at + 2 < text.size()) {
    const int high = hex_digit(text[at + 1]);
    const int low = hex_digit(text[at + 2]);
    if (high >= 0 && low >= 0) return Unit{{static_cast<char>(high * 16 + low)}, 1, 3};
  }
  if (c == '\\' && at + 5 < text.size() && text[at + 1] == 'u') {
    if (const auto code = hex4(text, at + 2)) {
      const bool high = *code >= 0xD800 && *code <= 0xDBFF;
      const bool low = *code >= 0xDC00 && *code <= 0xDFFF;
      if (!high && !low) return utf8_unit(*code, 6);
      if (high && at + 11 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u') {
        const auto second = hex4(text, at + 8);
        if (second && *second >= 0xDC00 && *second <= 0xDFFF)
          return utf8_unit(0x10000 + ((*code - 0xD800) << 10) + (*second - 0xDC00), 12);
      }
    }
  }
  return Unit{{c}, 1, 1};
}

// The most bytes of text one byte of a secret may take: "\u0041" for "A".
constexpr std::size_t kMostEscapedBytes = 6;

// One secret, matched as the text is read (Knuth-Morris-Pratt), once in the
// text as it stands and once with its escapes read.
struct Pattern {
  explicit Pattern(std::string_view secret) : text(secret), fallback(secret.size(), 0) {
    for (std::size_t i = 1, k = 0; i < secret.size(); ++i) {
      while (k > 0 && secret[i] != secret[k]) k = fallback[k - 1];
      if (secret[i] == secret[k]) ++k;
      fallback[i] = k;
    }
  }
  // Takes the next byte; true when the secret ends with it.
  bool advance(std::size_t& state, char byte) const {
    while (state > 0 && text[state] != byte) state = fallback[state - 1];
    if (text[state] == byte) ++state;
    if (state < text.size()) return false;
    state = fallback[state - 1];
    return true;
  }

  std::string_view text;
  std::vector<std::size_t> fallback;
  std::size_t plain_state = 0;
  std::size_t decoded_state = 0;
};

struct Match {
  std::size_t start;
  std::size_t end;
};

// Orders a priority queue so that its top is the earliest match, the longest
// of those starting together.
struct Later {
  bool operator()(const Match& a, const Match& b) const {
    return a.start != b.start ? a.start > b.start : a.end < b.end;
  }
};

// Reads a text once, left to right, and writes it with its secrets masked.
// A match is only known when its last byte is read, so text is written only
// once no match can still begin in it: `reach` bytes behind the reading.
class Masker {
 public:
  Masker(std::string_view text, std::span<const std::string_view> secrets, std::size_t keep,
         std::size_t limit)
      : text_(text), keep_(keep), limit_(limit) {
    std::size_t longest = 0;
    for (std::string_view secret : secrets) {
      if (secret.size() < kMinSecretLength) continue;
      patterns_.emplace_back(secret);
      longest = std::max(longest, secret.size());
      may_begin_[static_cast<unsigned char>(secret.front())] = true;
    }
    first_bytes_ = may_begin_;
    may_begin_['%'] = may_begin_['\\'] = !patterns_.empty();
    reach_ = longest * kMostEscapedBytes;
    starts_.assign(longest, 0);
  }

  HiddenPrefix run() {
    for (std::size_t at = 0; at < text_.size();) {
      at = skip(at);
      if (at < text_.size()) read(at++);
      if (!settle(at > reach_ ? at - reach_ : 0)) return finish();
    }
    settle(text_.size());
    return finish();
  }

 private:
  // Past the bytes from `at` on that can neither begin a match nor go on
  // with one: no match is under way and none begins with them. Never further
  // than the result has room for, so a quote of a huge text stays cheap.
  std::size_t skip(std::size_t at) {
    if (at < decoded_next_) return at;
    if (!partials_.empty()) return at;
    for (const Pattern& pattern : patterns_)
      if (pattern.plain_state != 0 || pattern.decoded_state != 0) return at;
    const std::size_t room = room_for_plain();
    const std::size_t end =
        room >= text_.size() ? text_.size() : std::min(text_.size(), written_ + room + reach_ + 1);
    // Four bytes a step: the loop runs over the whole of a long plain text.
    const auto begins = [this](std::size_t index) {
      return may_begin_[static_cast<unsigned char>(text_[index])];
    };
    while (at + 4 <= end && !(begins(at) | begins(at + 1) | begins(at + 2) | begins(at + 3)))
      at += 4;
    while (at < end && !begins(at)) ++at;
    decoded_next_ = at;
    return at;
  }

  void read(std::size_t at) {
    const char byte = text_[at];
    for (Pattern& pattern : patterns_)
      if (pattern.advance(pattern.plain_state, byte)) found({at + 1 - pattern.text.size(), at + 1});
    if (at < decoded_next_ || patterns_.empty()) return;
    const Unit unit = decode_unit(text_, at);
    decoded_next_ = at + unit.length;
    for (std::size_t index = 0; index < unit.size; ++index) {
      starts_[decoded_count_ % starts_.size()] = at;
      ++decoded_count_;
      for (Pattern& pattern : patterns_)
        if (pattern.advance(pattern.decoded_state, unit.bytes[index]))
          found({starts_[(decoded_count_ - pattern.text.size()) % starts_.size()], decoded_next_});
      advance_partials(unit.bytes[index]);
    }
    if (unit.length > 1) begin_partials(at, unit.length);
  }

  // The reading above takes an escape whole, so a form of a secret whose
  // first bytes are the escape's last characters as they stand ("AB" of
  // "%AB" before "%43DEF...") would never be seen: each such start is
  // followed on its own through the bytes that come after the escape.
  void begin_partials(std::size_t at, std::size_t length) {
    for (std::size_t taken = length - 1; taken > 0; --taken) {
      const std::size_t start = at + length - taken;
      if (!first_bytes_[static_cast<unsigned char>(text_[start])]) continue;
      const std::string_view tail = text_.substr(start, taken);
      for (std::size_t index = 0; index < patterns_.size(); ++index)
        if (patterns_[index].text.size() > taken && patterns_[index].text.starts_with(tail))
          partials_.push_back({index, taken, start});
    }
  }

  void advance_partials(char byte) {
    std::erase_if(partials_, [&](Partial& partial) {
      const std::string_view secret = patterns_[partial.pattern].text;
      if (secret[partial.matched] != byte) return true;
      if (++partial.matched < secret.size()) return false;
      found({partial.start, decoded_next_});
      return true;
    });
  }

  void found(Match match) {
    if (match.start >= written_) pending_.push(match);
  }

  // Writes what no match can begin in any more: the text before `safe`, and
  // the known matches that begin there. False once the bounds are reached.
  bool settle(std::size_t safe) {
    while (!pending_.empty()) {
      const Match match = pending_.top();
      if (match.start < written_) {
        pending_.pop();
        continue;
      }
      if (match.start >= safe) break;
      pending_.pop();
      if (!plain(match.start)) return false;
      if (out_.text.size() + kSecretMask.size() > limit_) return false;
      out_.text.append(kSecretMask);
      written_ = match.end;
    }
    return safe <= written_ || plain(safe);
  }

  // How much plain text the result still has room for. A mask may have
  // taken it past `keep` already (when `limit` is the larger bound).
  std::size_t room_for_plain() const {
    return out_.text.size() < keep_ ? keep_ - out_.text.size() : 0;
  }

  bool plain(std::size_t until) {
    const std::size_t room = room_for_plain();
    if (until - written_ >= room) {
      out_.text.append(text_.substr(written_, room));
      written_ += room;
      return false;
    }
    out_.text.append(text_.substr(written_, until - written_));
    written_ = until;
    return true;
  }

  HiddenPrefix finish() {
    out_.consumed = written_;
    return std::move(out_);
  }

  std::string_view text_;
  std::size_t keep_;
  std::size_t limit_;
  std::vector<Pattern> patterns_;
  std::array<bool, 256> may_begin_{};
  std::array<bool, 256> first_bytes_{};  // the secrets' own first bytes
  // Forms begun inside an escape, still matching: which secret, how many of
  // its bytes, and where in the text the form began.
  struct Partial {
    std::size_t pattern;
    std::size_t matched;
    std::size_t start;
  };
  std::vector<Partial> partials_;
  std::size_t reach_ = 0;
  // Where each of the last decoded bytes began in the text, by count.
  std::vector<std::size_t> starts_;
  std::size_t decoded_count_ = 0;
  std::size_t decoded_next_ = 0;
  std::priority_queue<Match, std::vector<Match>, Later> pending_;
  std::size_t written_ = 0;
  HiddenPrefix out_;
};

}  // namespace

std::vector<std::string_view> credential_secrets(std::string_view credential) {
  std::vector<std::string_view> out;
  auto add = [&](std::string_view part) {
    if (part.size() >= kMinSecretLength && std::ranges::find(out, part) == out.end())
      out.push_back(part);
  };
  add(credential);
  if (const auto colon = credential.find(':'); colon != std::string_view::npos)
    add(credential.substr(colon + 1));
  for (std::size_t start = 0;;) {
    const auto dot = credential.find('.', start);
    add(credential.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

HiddenPrefix hide_secrets_in_prefix(std::string_view text,
                                    std::span<const std::string_view> secrets, std::size_t keep,
                                    std::size_t limit) {
  return Masker(text, secrets, keep, limit).run();
}

std::string hide_secrets(std::string_view text, std::span<const std::string_view> secrets) {
  return hide_secrets_in_prefix(text, secrets, std::string::npos, std::string::npos).text;
}

std::string hide_secrets(std::string_view text, std::initializer_list<std::string_view> secrets) {
  return hide_secrets(text, std::span(secrets.begin(), secrets.size()));
}

std::string redact_secret(std::string text, std::string_view secret) {
  return hide_secrets(text, credential_secrets(secret));
}

}  // namespace talvoren::support
