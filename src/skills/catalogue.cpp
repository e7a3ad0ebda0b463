/*
 * Walks each registered skill directory in order and treats every sub-directory holding a SKILL.md
 * as a skill. Each such file is read, parsed by parse_skill_file, cached in loaded_skills_ under
 * the directory's name when caching is on, and its metadata is appended to the result. Missing,
 * non-directory or unreadable paths are logged and skipped, so scan never fails. All logging goes
 * through log_with, which builds no event unless the level is enabled for this target.
 */
#include "skills/catalogue.hpp"

#include <sys/stat.h>

#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/read_file.hpp"
#include "support/text.hpp"

namespace talvoren::skills {
namespace {

namespace fs = std::filesystem;
namespace log = support::log;
constexpr std::string_view kTarget = "talvoren_skills::catalogue";

// The path's last named component as text, ignoring trailing separators and
// "." components; nothing for a root, "..", or a name that is not UTF-8.
std::optional<std::string> final_component(const fs::path& path) {
  // relative_path drops any root, so "/" yields no parts and nothing is returned; for
  // "skills/tools/" the empty trailing part is skipped, giving "tools".
  std::optional<std::string> last;
  for (const fs::path& part : path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    last = name;
  }
  if (!last || *last == ".." || !support::is_valid_utf8(*last)) return std::nullopt;
  return last;
}

// stat follows symbolic links, so a link to a directory counts as one; any stat failure reads as
// not a directory.
bool is_dir_followed(const fs::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Also follows links, so a dangling link reads as missing.
bool path_exists(const fs::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

void log_with(log::Level level, std::string message, std::vector<log::Field> fields) {
  if (log::enabled(level, kTarget))
    log::event(level, kTarget, std::move(message), std::move(fields));
}

// Renders the category as Some(...) around its quoted text, or None when the registered directory
// had no usable name.
std::string debug_category(const std::optional<std::string>& category) {
  if (!category) return "None";
  return "Some(" + log::quoted("", *category).value + ")";
}

}  // namespace

std::vector<SkillMeta> SkillsManager::scan() {
  std::vector<SkillMeta> found;
  for (const fs::path& dir : skill_dirs_) {
    const log::Field path_field = log::quoted("path", dir.string());
    // Tested before the directory check so a missing path and a non-directory log different
    // messages.
    if (!path_exists(dir)) {
      log_with(log::Level::Debug, "Skill directory does not exist, skipping", {path_field});
      continue;
    }
    if (!is_dir_followed(dir)) {
      log_with(log::Level::Debug, "Skill path is not a directory, skipping", {path_field});
      continue;
    }
    log_with(log::Level::Info, "Scanning for skills", {path_field});
    std::error_code error;
    // The error_code overload reports a failure to open instead of throwing, so one bad directory
    // does not end the scan.
    fs::directory_iterator it(dir, error);
    if (error) {
      log_with(log::Level::Warn, "Failed to read skill directory",
               {path_field, log::plain("error", support::os_error_text(error))});
      continue;
    }
    // The registered directory's own name, shared as the category of every skill found in it.
    const std::optional<std::string> category = final_component(dir);
    // An entry the listing cannot deliver ends this directory's walk: the
    // iterator cannot step past it.
    for (; it != fs::directory_iterator(); it.increment(error)) {
      const fs::path skill_dir = it->path();
      if (!is_dir_followed(skill_dir) || !path_exists(skill_dir / "SKILL.md")) continue;
      // A skill directory without a usable name becomes "unknown", so several such skills share
      // one cache key.
      const std::string name = final_component(skill_dir).value_or("unknown");
      auto text = support::read_utf8_file(skill_dir / "SKILL.md");
      if (!text) {
        log_with(log::Level::Warn, "Failed to read SKILL.md",
                 {log::quoted("skill", name),
                  log::plain("error", support::read_error_text(text.error(), support::kMaxFileBytes,
                                                               "skill files"))});
        continue;
      }
      Skill skill = parse_skill_file(name, *text, category, skill_dir);
      // Keyed by the directory name, not any name the front matter sets; a name seen again in a
      // later directory replaces the cached skill, while found keeps both.
      if (cache_skills_) loaded_skills_.insert_or_assign(name, skill);
      // Safe to move only because the cache insertion above has already copied the skill.
      found.push_back(std::move(skill.meta));
    }
  }

  if (found.empty()) {
    log_with(log::Level::Debug, "No skills discovered in any registered directory", {});
    return found;
  }
  log::info(kTarget, "Discovered {} skill(s)", found.size());
  for (const SkillMeta& meta : found) {
    log_with(
        log::Level::Debug, "Skill discovered",
        {log::quoted("skill", meta.name), log::plain("category", debug_category(meta.category)),
         log::plain("trust", std::string(display_name(meta.trust)))});
  }
  return found;
}

}  // namespace talvoren::skills
