/*
 * Converts trust text to TrustLevel without regard to case, and back to two spellings: lower case
 * for log fields, capitalised for listings. names_of holds both spellings in one table.
 */
#include "skills/skill.hpp"
#include "support/text.hpp"

namespace talvoren::skills {

// Empty or unknown text, as well as "unverified", returns Unverified.
TrustLevel trust_level_from_str(std::string_view text) {
  const std::string lower = support::to_lower(text);
  if (lower == "builtin") return TrustLevel::Builtin;
  if (lower == "trusted") return TrustLevel::Trusted;
  if (lower == "community") return TrustLevel::Community;
  return TrustLevel::Unverified;
}

namespace {

struct Names {
  std::string_view display;
  std::string_view debug;
};

Names names_of(TrustLevel level) {
  switch (level) {
    case TrustLevel::Builtin:
      return {"builtin", "Builtin"};
    case TrustLevel::Trusted:
      return {"trusted", "Trusted"};
    case TrustLevel::Community:
      return {"community", "Community"};
    case TrustLevel::Unverified:
      break;
  }
  // Unverified breaks out to this shared return, which also serves any value outside the four
  // enumerators.
  return {"unverified", "Unverified"};
}

}  // namespace

std::string_view display_name(TrustLevel level) { return names_of(level).display; }
std::string_view debug_name(TrustLevel level) { return names_of(level).debug; }

}  // namespace talvoren::skills
