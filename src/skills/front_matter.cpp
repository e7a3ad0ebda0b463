// Reading a SKILL.md: its front-matter block and its body.
#include "skills/catalogue.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvoren::skills {
namespace {

constexpr std::string_view kTarget = "talvoren_skills::catalogue";

// Removes every leading and trailing c, not just one pair: ""x"" becomes x.
std::string_view strip_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Double quotes first, then single quotes, each removed wholesale from both
// ends.
std::string_view unquote(std::string_view text) { return strip_char(strip_char(text, '"'), '\''); }

// The text up to the first LF with a CR before it dropped; text with no LF comes back whole, even
// if it ends in CR.
std::string_view first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Accepts "[a, b]" and "a, b" alike: pieces are trimmed and unquoted, and empty ones are dropped,
// so "[a,,b]" gives a and b. Tags are appended, so a repeated tags line adds more rather than
// replacing.
void add_tags(std::string_view value, std::vector<std::string>& tags) {
  while (!value.empty() && value.front() == '[') value.remove_prefix(1);
  while (!value.empty() && value.back() == ']') value.remove_suffix(1);
  while (true) {
    const auto comma = value.find(',');
    const std::string_view tag = unquote(support::trim(value.substr(0, comma)));
    if (!tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
}

// Later lines override earlier ones for description, trust, author and version; an empty name is
// ignored.
void apply_line(std::string_view key, std::string_view value, SkillMeta& meta) {
  if (key == "name") {
    if (!value.empty()) meta.name = value;
  } else if (key == "description") {
    meta.description = value;
  } else if (key == "tags") {
    add_tags(value, meta.tags);
  } else if (key == "trust") {
    // Any unrecognised trust text yields Unverified.
    meta.trust = trust_level_from_str(value);
  } else if (key == "author") {
    meta.author = std::string(value);
  } else if (key == "version") {
    meta.version = std::string(value);
  } else if (key == "category") {
    // The directory's category, when there is one, always wins over the front matter's.
    if (!meta.category && !value.empty()) meta.category = std::string(value);
  } else if (support::log::enabled(support::log::Level::Debug, kTarget)) {
    support::log::event(support::log::Level::Debug, kTarget, "Unknown frontmatter field",
                        {support::log::quoted("key", key), support::log::quoted("value", value)});
  }
}

// Where the block's lines start, or nothing when the text has no block.
std::optional<std::size_t> block_start(std::string_view text) {
  // At least five bytes: "---" and a line end plus one more byte, so a file of just "---\n" has no
  // block.
  if (text.size() < 5 || !text.starts_with("---")) return std::nullopt;
  if (text[3] == '\n') return 4;
  if (text.substr(3, 2) == "\r\n") return 5;
  return std::nullopt;
}

}  // namespace

void SkillsManager::extract_frontmatter(std::string_view block, SkillMeta& meta) {
  while (!block.empty()) {
    const auto lf = block.find('\n');
    const std::string_view line = support::trim(block.substr(0, lf));
    block = lf == std::string_view::npos ? std::string_view() : block.substr(lf + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string key = support::to_lower(support::trim(line.substr(0, colon)));
    apply_line(key, unquote(support::trim(line.substr(colon + 1))), meta);
  }
}

Skill SkillsManager::parse_skill_file(std::string_view dir_name, std::string_view text,
                                      std::optional<std::string> category,
                                      std::filesystem::path skill_path) {
  Skill skill;
  skill.meta.name = dir_name;
  skill.meta.category = std::move(category);
  skill.meta.path = std::move(skill_path);

  const auto start = block_start(text);
  // The closing marker is looked for from offset 4 even when the block
  // starts at 5, so an immediately closed CR LF block is an empty block.
  const auto close = start ? text.find("\n---", 4) : std::string_view::npos;
  if (close == std::string_view::npos) {
    // No opening line or no closing marker: the description is the first line, and the name stays
    // the directory's.
    skill.meta.description = first_line(text);
    skill.body = text;
    return skill;
  }

  if (close > *start) extract_frontmatter(text.substr(*start, close - *start), skill.meta);
  // Skips only the LF and three dashes, so a closing line "---extra" leaves "extra" at the body's
  // start.
  std::string_view body = text.substr(close + 4);
  if (body.starts_with('\n')) {
    body.remove_prefix(1);
  } else if (body.starts_with("\r\n")) {
    body.remove_prefix(2);
  }
  // Trimmed here, whereas a file without a block keeps its body exactly as read.
  skill.body = support::trim(body);
  return skill;
}

}  // namespace talvoren::skills
