// A skill's records: its trust level, its front-matter metadata and the loaded
// skill (metadata and body). Plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::skills {

enum class TrustLevel { Builtin, Trusted, Community, Unverified };

// "builtin", "trusted", "community" or "unverified" after full lower-casing;
// anything else is `Unverified`.
TrustLevel trust_level_from_str(std::string_view text);
// "builtin", "trusted", "community", "unverified" (log fields).
std::string_view display_name(TrustLevel level);
// "Builtin", "Trusted", "Community", "Unverified" (the skills listing).
std::string_view debug_name(TrustLevel level);

struct SkillMeta {
  std::string name;  // the directory's name unless the front matter sets one
  std::string description;
  std::vector<std::string> tags;
  std::filesystem::path path;           // the skill's directory
  std::optional<std::string> category;  // the registered directory's name
  std::optional<std::string> version;
  std::optional<std::string> author;
  TrustLevel trust = TrustLevel::Unverified;
};

struct Skill {
  SkillMeta meta;
  std::string body;  // SKILL.md after its front-matter block
};

}  // namespace talvoren::skills
