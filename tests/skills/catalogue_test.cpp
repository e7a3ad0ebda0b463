/*
 * Tests SkillsManager. Its scan walks each registered directory in order, reads each subfolder's
 * SKILL.md, parses the front matter into SkillMeta and keeps the parsed Skill in loaded_skills,
 * keyed by the subfolder's name, logging each step through support::log. The static
 * parse_skill_file is also driven directly on text, alongside the trust-level conversions. Small
 * helpers turn captured log records into message lists and field lookups.
 */
#include "skills/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/test_util.hpp"
#include "support/log.hpp"
#include "support/read_file.hpp"

namespace talvoren::skills {
namespace {

namespace fs = std::filesystem;
using Level = support::log::Level;
using talvoren::testing::TempDir;
using talvoren::testing::write_file;

std::vector<std::string> messages(const support::log::CaptureSink& logs) {
  std::vector<std::string> out;
  for (const auto& record : logs.records()) out.push_back(record.message);
  return out;
}

// Returns the first record with exactly this message, or null. The pointer refers into the given
// vector, so callers keep the records in a named local first.
const support::log::Record* find(const std::vector<support::log::Record>& records,
                                 std::string_view message) {
  for (const auto& record : records)
    if (record.message == message) return &record;
  return nullptr;
}

// Returns a field's value as logged, with strings in quotes (see the path check), or "<missing>"
// so that a lookup never fails.
std::string field(const support::log::Record& record, std::string_view name) {
  for (const auto& f : record.fields)
    if (f.name == name) return f.value;
  return "<missing>";
}

TEST(CatalogueTest, NoRegisteredDirectory) {
  support::log::CaptureSink logs("trace");
  SkillsManager catalogue;
  EXPECT_TRUE(catalogue.scan().empty());
  EXPECT_TRUE(catalogue.loaded_skills().empty());
  EXPECT_TRUE(catalogue.cache_skills());
  EXPECT_EQ(messages(logs),
            std::vector<std::string>{"No skills discovered in any registered directory"});
  EXPECT_EQ(logs.records()[0].level, Level::Debug);
}

TEST(CatalogueTest, RegisteredPathsThatAreNotDirectories) {
  TempDir dir;
  write_file(dir / "file", "x");
  support::log::CaptureSink logs("trace");
  // A plain file and a missing path are each skipped with their own message, in registration
  // order, before the summary.
  SkillsManager catalogue({dir / "file", dir / "missing"});
  EXPECT_TRUE(catalogue.scan().empty());
  EXPECT_EQ(messages(logs), (std::vector<std::string>{
                                "Skill path is not a directory, skipping",
                                "Skill directory does not exist, skipping",
                                "No skills discovered in any registered directory",
                            }));
  EXPECT_EQ(field(logs.records()[0], "path"), "\"" + (dir / "file").string() + "\"");
}

TEST(CatalogueTest, ScanFindsSkillsAndKeepsThemByDirectoryName) {
  TempDir dir;
  write_file(dir / "tools/fmt/SKILL.md",
             "---\nname: formatter\ndescription: Formats code\ntrust: trusted\n---\n\nUse it.\n");
  write_file(dir / "tools/plain/SKILL.md", "First line\nmore");
  fs::create_directories(dir / "tools/empty");  // no SKILL.md
  write_file(dir / "tools/notes.txt", "not a skill");

  support::log::CaptureSink logs("trace");
  // The trailing slash still yields the category "tools"; the empty folder and notes.txt are
  // ignored.
  SkillsManager catalogue({dir / "tools/"});
  auto found = catalogue.scan();
  std::sort(found.begin(), found.end(),
            [](const SkillMeta& a, const SkillMeta& b) { return a.name < b.name; });
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "formatter");
  EXPECT_EQ(found[0].description, "Formats code");
  EXPECT_EQ(found[0].trust, TrustLevel::Trusted);
  EXPECT_EQ(found[0].category, "tools");
  EXPECT_EQ(found[0].path, dir / "tools/fmt");
  // Without front matter, the directory name becomes the name, the first line becomes the
  // description and trust defaults to Unverified.
  EXPECT_EQ(found[1].name, "plain");
  EXPECT_EQ(found[1].description, "First line");
  EXPECT_EQ(found[1].trust, TrustLevel::Unverified);

  ASSERT_EQ(catalogue.loaded_skills().size(), 2u);
  // loaded_skills is keyed by directory ("fmt"), not by the parsed name. The body loses the front
  // matter and surrounding blank lines, while a body without front matter is kept whole.
  EXPECT_EQ(catalogue.loaded_skills().at("fmt").meta.name, "formatter");
  EXPECT_EQ(catalogue.loaded_skills().at("fmt").body, "Use it.");
  EXPECT_EQ(catalogue.loaded_skills().at("plain").body, "First line\nmore");

  // The empty folder and the plain file leave no trace in the log.
  const auto records = logs.records();
  // Four records: the scan start, one discovery per skill and the summary.
  EXPECT_EQ(records.size(), 4u);
  EXPECT_TRUE(logs.contains(Level::Info, "Scanning for skills"));
  EXPECT_TRUE(logs.contains(Level::Info, "Discovered 2 skill(s)"));
  const auto formatter = std::find_if(records.begin(), records.end(), [](const auto& record) {
    return record.message == "Skill discovered" && field(record, "skill") == "\"formatter\"";
  });
  ASSERT_NE(formatter, records.end());
  EXPECT_EQ(formatter->level, Level::Debug);
  EXPECT_EQ(field(*formatter, "category"), "Some(\"tools\")");
  EXPECT_EQ(field(*formatter, "trust"), "trusted");
}

TEST(CatalogueTest, RepeatedDirectoryNamesAreListedTwiceAndKeptOnce) {
  TempDir dir;
  write_file(dir / "a/same/SKILL.md", "from a");
  write_file(dir / "b/same/SKILL.md", "from b");
  // Both same-named skills are returned in registration order, but the map keeps one entry per
  // directory name, and the later one, from b, replaces the first.
  SkillsManager catalogue({dir / "a", dir / "b"});
  const auto found = catalogue.scan();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].category, "a");
  EXPECT_EQ(found[1].category, "b");
  ASSERT_EQ(catalogue.loaded_skills().size(), 1u);
  EXPECT_EQ(catalogue.loaded_skills().at("same").body, "from b");
}

TEST(CatalogueTest, UnreadableSkillFileIsLoggedAndSkipped) {
  TempDir dir;
  // Invalid UTF-8 and a SKILL.md that is a directory each give a warning with an error field and
  // no skill.
  write_file(dir / "s/bad/SKILL.md", "not utf-8 \xff");
  fs::create_directories(dir / "s/odd/SKILL.md");  // a directory, not a file
  support::log::CaptureSink logs("trace");
  SkillsManager catalogue({dir / "s"});
  EXPECT_TRUE(catalogue.scan().empty());
  int warnings = 0;
  for (const auto& record : logs.records()) {
    if (record.message != "Failed to read SKILL.md") continue;
    ++warnings;
    EXPECT_EQ(record.level, Level::Warn);
    EXPECT_NE(field(record, "error"), "<missing>");
  }
  EXPECT_EQ(warnings, 2);
}

TEST(CatalogueTest, ASkillFileOverTheBoundNamesTheBound) {
  TempDir dir;
  // Sparse, so it costs no disk; its NUL bytes are valid text.
  write_file(dir / "s/huge/SKILL.md", "");
  // One byte over support::kMaxFileBytes is refused with a warning naming the skill; a file
  // exactly at the bound loads.
  fs::resize_file(dir / "s/huge/SKILL.md", support::kMaxFileBytes + 1);
  write_file(dir / "s/fits/SKILL.md", "");
  fs::resize_file(dir / "s/fits/SKILL.md", support::kMaxFileBytes);
  support::log::CaptureSink logs("trace");
  SkillsManager catalogue({dir / "s"});
  const auto found = catalogue.scan();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "fits");
  const auto records = logs.records();
  const auto* warning = find(records, "Failed to read SKILL.md");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(field(*warning, "skill"), "\"huge\"");
  EXPECT_EQ(field(*warning, "error"), "file is larger than the 64 MiB limit for skill files");
}

struct ParseCase {
  std::string label;
  std::string text;
  std::string name;
  std::string description;
  std::string body;
};

TEST(FrontMatterTest, BlocksAndBodies) {
  // When no block is recognised, the name falls back to the directory, the description to the
  // first line and the body to the whole text. Characters after the closing hyphens stay in the
  // body, as the "four hyphens" and "marker text" cases show. In the last case, # lines and
  // colon-less lines are skipped, keys are trimmed and case-insensitive, surrounding quotes are
  // removed and values split at the first colon only.
  const ParseCase cases[] = {
      {"only the opening line", "---\n", "dir", "---", "---\n"},
      {"closed at once (LF)", "---\n---\ntext", "dir", "---", "---\n---\ntext"},
      {"closed at once (CR LF)", "---\r\n---\r\ntext", "dir", "", "text"},
      {"never closed", "---\nname: x\nbody", "dir", "---", "---\nname: x\nbody"},
      {"CR LF block", "---\r\nname: n\r\ndescription: d\r\n---\r\n\r\n Body \r\n", "n", "d",
       "Body"},
      {"four hyphens", "---\ndescription: d\n----\nbody", "dir", "d", "-\nbody"},
      {"marker text on its line", "---\nname: n\n--- tail\nbody", "n", "", "tail\nbody"},
      {"no block, CR LF line", "hello\r\nworld", "dir", "hello", "hello\r\nworld"},
      {"empty file", "", "dir", "", ""},
      {"empty name keeps the directory's", "---\nname:\ndescription:\n---\nb", "dir", "", "b"},
      {"colons, quotes, comments",
       "---\n# comment\nno colon here\n  NAME : \"'quoted'\"\ndescription: a: b # not a comment\n"
       "---\nb",
       "quoted", "a: b # not a comment", "b"},
  };
  for (const ParseCase& c : cases) {
    // Arguments are the directory name, the file text, the registered category and the path; the
    // path reaches the meta unchanged.
    const Skill skill = SkillsManager::parse_skill_file("dir", c.text, "cat", "/skills/dir");
    EXPECT_EQ(skill.meta.name, c.name) << c.label;
    EXPECT_EQ(skill.meta.description, c.description) << c.label;
    EXPECT_EQ(skill.body, c.body) << c.label;
    EXPECT_EQ(skill.meta.path, "/skills/dir") << c.label;
  }
}

// Wraps lines in a front-matter block followed by a body line; category defaults to "cat".
SkillMeta parse_block(const std::string& block, std::optional<std::string> category = "cat") {
  return SkillsManager::parse_skill_file("dir", "---\n" + block + "\n---\nbody", category,
                                         "/skills/dir")
      .meta;
}

TEST(FrontMatterTest, Fields) {
  // Inline lists drop quotes, empty items and a trailing comma, and repeated tags lines
  // accumulate.
  EXPECT_EQ(parse_block("tags: [alpha, 'beta', \"gamma\",]").tags,
            (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(parse_block("tags: a\ntags: [b, , c]").tags, (std::vector<std::string>{"a", "b", "c"}));

  support::log::CaptureSink logs("trace");
  // Dash lists are not read: "  - one" has no colon and is skipped, and "  - two: three" is logged
  // as the unknown key "- two".
  EXPECT_TRUE(parse_block("tags:\n  - one\n  - two: three").tags.empty());
  const auto records = logs.records();
  const auto* unknown = find(records, "Unknown frontmatter field");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->level, Level::Debug);
  EXPECT_EQ(field(*unknown, "key"), "\"- two\"");
  EXPECT_EQ(field(*unknown, "value"), "\"three\"");

  const SkillMeta meta =
      parse_block("author: first\nauthor: second\nversion: 1.2\nTrust: Community");
  EXPECT_EQ(meta.author, "second");
  EXPECT_EQ(meta.version, "1.2");
  EXPECT_EQ(meta.trust, TrustLevel::Community);
  EXPECT_EQ(meta.category, "cat");  // the registered directory's name wins
  EXPECT_FALSE(parse_block("name: x").author.has_value());
  EXPECT_EQ(parse_block("author:").author, "");

  // Without a registered category, the first non-empty category line wins, unlike author; with
  // one, the front matter's category is ignored.
  EXPECT_EQ(parse_block("category:\ncategory: first\ncategory: second", std::nullopt).category,
            "first");
  EXPECT_EQ(parse_block("category: ignored").category, "cat");
}

TEST(TrustLevelTest, FromTextAndNames) {
  struct Case {
    std::string text;
    TrustLevel level;
  };
  const Case cases[] = {
      {"builtin", TrustLevel::Builtin},     {"TRUSTED", TrustLevel::Trusted},
      {"Community", TrustLevel::Community}, {"verified", TrustLevel::Unverified},
      {"", TrustLevel::Unverified},         {"community ", TrustLevel::Unverified},
  };
  // Matching ignores case but not surrounding spaces, so unknown words, empty text and "community
  // " fall back to Unverified; quotes around a value don't keep the space from counting.
  for (const Case& c : cases) EXPECT_EQ(trust_level_from_str(c.text), c.level) << c.text;
  EXPECT_EQ(parse_block("trust: \"community \"").trust, TrustLevel::Unverified);

  EXPECT_EQ(display_name(TrustLevel::Builtin), "builtin");
  EXPECT_EQ(display_name(TrustLevel::Unverified), "unverified");
  EXPECT_EQ(debug_name(TrustLevel::Community), "Community");
  EXPECT_EQ(debug_name(TrustLevel::Trusted), "Trusted");
}

}  // namespace
}  // namespace talvoren::skills
