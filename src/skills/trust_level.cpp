#include "skills/skill.hpp"
#include "support/text.hpp"

namespace talvoren::skills {

TrustLevel trust_level_from_str(std::string_view text) {
  const std::string lower = support::to_lower(text);
  if (lower == "builtin") return TrustLevel::Builtin;
  if (lower == "trusted") return TrustLevel::Trusted;
  if (lower == "community") return TrustLevel::Community;
  return TrustLevel::Unverified;
}

std::string_view display_name(TrustLevel level) {
  switch (level) {
    case TrustLevel::Builtin:
      return "builtin";
    case TrustLevel::Trusted:
      return "trusted";
    case TrustLevel::Community:
      return "community";
    case TrustLevel::Unverified:
      break;
  }
  return "unverified";
}

std::string_view debug_name(TrustLevel level) {
  switch (level) {
    case TrustLevel::Builtin:
      return "Builtin";
    case TrustLevel::Trusted:
      return "Trusted";
    case TrustLevel::Community:
      return "Community";
    case TrustLevel::Unverified:
      break;
  }
  return "Unverified";
}

}  // namespace talvoren::skills
