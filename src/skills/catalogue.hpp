// `SkillsManager`: the skills catalogue. It is given skill directories (each
// a directory whose sub-directories holding a "SKILL.md" are skills), scans
// them, returns every skill's front-matter metadata and keeps the loaded
// skills. Used from one thread at a time; `scan` updates the loaded skills.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skills/skill.hpp"

namespace talvoren::skills {

class SkillsManager {
 public:
  // An empty catalogue: no directories, no loaded skills, caching on.
  SkillsManager() = default;
  // A catalogue over `skill_dirs`, scanned in this order.
  explicit SkillsManager(std::vector<std::filesystem::path> skill_dirs)
      : skill_dirs_(std::move(skill_dirs)) {}

  // The metadata of every skill found, in scan order (a directory name that
  // repeats across registered directories is listed twice). Never fails:
  // problems are logged and the item skipped. Adds or replaces entries of
  // `loaded_skills`, keyed by the skill directory's name, when caching is on.
  std::vector<SkillMeta> scan();

  // Reads one SKILL.md: the front-matter block (between a first line "---"
  // and a line starting "---") sets the metadata; `body` is the rest, trimmed.
  // Without a block the description is the first line and the body the whole
  // text.
  static Skill parse_skill_file(std::string_view dir_name, std::string_view text,
                                std::optional<std::string> category,
                                std::filesystem::path skill_path);
  // Applies the "key: value" lines of a front-matter block to `meta`.
  static void extract_frontmatter(std::string_view block, SkillMeta& meta);

  const std::vector<std::filesystem::path>& skill_dirs() const { return skill_dirs_; }
  const std::map<std::string, Skill>& loaded_skills() const { return loaded_skills_; }
  bool cache_skills() const { return cache_skills_; }

 private:
  std::vector<std::filesystem::path> skill_dirs_;
  std::map<std::string, Skill> loaded_skills_;
  bool cache_skills_ = true;
};

}  // namespace talvoren::skills
