/*
 * Tests the grep, find and ls tools over a small temporary tree (a.txt, b.md and a directory named
 * "-d"), comparing their exact result text and error messages. The fixture rebuilds the tree for
 * each test. ScopedCwd lets a test pass hyphen-led relative paths from inside the tree and
 * restores the old directory on scope exit. parse_found sorts find's listed paths so the results
 * can be compared. The kept_lines and kept_output helpers, which trim cut process output back to
 * whole lines, are checked directly and again through a grep whose output passes the bound.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/lines.hpp"
#include "agent/tools/program_output.hpp"
#include "common/test_util.hpp"

namespace talvoren::agent::tools {
namespace {

using core::Json;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Runs the test inside `dir`, so that relative paths such as "-x" can be used.
class ScopedCwd {
 public:
  // saved_ is filled in the initializer, before the switch, so the destructor returns to the
  // directory that was current before; if current_path(dir) throws, nothing has changed and no
  // destructor runs.
  explicit ScopedCwd(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// The result's header line and its listed paths, sorted (fd walks in parallel).
struct Found {
  std::string header;
  std::vector<std::string> paths;
};
// The first line becomes the header and every later line a path; empty text gives an empty header
// and no paths. For "Found 1 file(s):\n-d/c.txt" the header is "Found 1 file(s):" and paths holds
// "-d/c.txt".
Found parse_found(const std::string& text) {
  std::vector<std::string_view> lines = split_lines(text);
  Found found{lines.empty() ? "" : std::string(lines[0]), {}};
  for (std::size_t i = 1; i < lines.size(); ++i) found.paths.emplace_back(lines[i]);
  std::sort(found.paths.begin(), found.paths.end());
  return found;
}

class SearchTools : public ::testing::Test {
 protected:
  // The "--pre=touch" line and the "-d" directory let tests show that hyphen-led patterns and
  // paths reach the tools as data, not as options.
  void SetUp() override {
    write_file(dir_ / "a.txt", "alpha\nbeta\nalpha again\n");
    write_file(dir_ / "b.md", "alpha in markdown\n--pre=touch\n");
    std::filesystem::create_directory(dir_ / "-d");
    write_file(dir_ / "-d/c.txt", "gamma\n");
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
};

TEST_F(SearchTools, GrepResults) {
  GrepTool tool;
  struct Case {
    Json args;
    std::string expected;
  };
  // The cases show that max_results 1 keeps only the first match, and that a negative max_results
  // and a non-string file_glob are ignored, so both alpha lines come back. They also show that
  // file_glob limits a directory search to b.md and that no match gives "(no matches found)" with
  // no line end.
  const Case cases[] = {
      {{{"pattern", "beta"}, {"path", at("a.txt")}}, at("a.txt") + ":2:beta\n"},
      {{{"pattern", "alpha"}, {"path", at("a.txt")}, {"max_results", 1}},
       at("a.txt") + ":1:alpha\n"},
      {{{"pattern", "alpha"}, {"path", dir_.path().string()}, {"file_glob", "*.md"}},
       at("b.md") + ":1:alpha in markdown\n"},
      {{{"pattern", "alpha"}, {"path", at("a.txt")}, {"max_results", -2}, {"file_glob", 3}},
       at("a.txt") + ":1:alpha\n" + at("a.txt") + ":3:alpha again\n"},
      {{{"pattern", "zeta"}, {"path", dir_.path().string()}}, "(no matches found)"},
      // A pattern led by a hyphen is still a pattern; --pre would have run touch.
      {{{"pattern", "--pre=touch"}, {"path", at("b.md")}}, at("b.md") + ":2:--pre=touch\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(tool.execute(c.args), c.expected);
  }
}

TEST_F(SearchTools, GrepHyphenPathAndFailures) {
  GrepTool tool;
  ScopedCwd cwd(dir_.path());
  // The relative "-d" is searched as a directory, and matches are printed under that same relative
  // prefix.
  EXPECT_EQ(tool.execute({{"pattern", "gamma"}, {"path", "-d"}}), "-d/c.txt:1:gamma\n");

  // An unparsable regex comes back as an error carrying rg's own message after "rg failed: ".
  auto bad_regex = tool.execute({{"pattern", "("}, {"path", "."}});
  ASSERT_FALSE(bad_regex.has_value());
  EXPECT_TRUE(bad_regex.error().starts_with("rg failed: regex parse error")) << bad_regex.error();

  auto missing = tool.execute({{"pattern", "x"}, {"path", "nowhere"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("rg failed: nowhere: ")) << missing.error();
}

// stdout_total is the size of the whole output and stdout_bytes what was kept. When the total is
// larger, the partial last line is dropped and a notice is appended. For "a\nbc" with total 9,
// "bc" goes, leaving "a\n", and the notice reads 2 of 9; for "abc" no line is whole, so it reads 0
// of 9.
TEST(ProgramOutput, KeepsWholeLinesOfWhatWasCut) {
  struct Case {
    std::string kept;
    std::uint64_t total;
    std::string lines;
    std::string output;
  };
  const Case cases[] = {
      {"a\nb\n", 4, "a\nb\n", "a\nb\n"},
      {"a\nb", 3, "a\nb", "a\nb"},  // all of it: the last line stays though unended
      {"a\nbc", 9, "a\n", "a\n\n--- Output cut: 2 of 9 bytes shown ---"},
      {"abc", 9, "", "\n--- Output cut: 0 of 9 bytes shown ---"},
  };
  for (const Case& c : cases) {
    support::ProcessResult run;
    run.stdout_bytes = c.kept;
    run.stdout_total = c.total;
    EXPECT_EQ(kept_lines(run), c.lines) << c.kept;
    EXPECT_EQ(kept_output(run), c.output) << c.kept;
  }
}

TEST_F(SearchTools, GrepKeepsABoundedShareOfAHugeOutput) {
  // Three matching lines of 30 MiB each: the third would pass the bound.
  const std::string line(30 << 20, 'x');
  write_file(dir_ / "huge.txt", line + "\n" + line + "\n" + line + "\n");
  auto result = GrepTool().execute({{"pattern", "x"}, {"path", at("huge.txt")}});
  ASSERT_TRUE(result.has_value());
  const std::string prefix = at("huge.txt") + ":";
  // Each output line is the path and colon, a one-digit line number and colon (2 bytes), the 30
  // MiB of x and a newline.
  const std::size_t kept = 2 * (prefix.size() + 2 + line.size() + 1);
  const std::size_t total = kept + prefix.size() + 2 + line.size() + 1;
  // The exact size proves that only the notice follows the two kept lines; ends_with checks that
  // the cut falls right after line two's newline.
  EXPECT_EQ(result->size(),
            kept + fmt::format("\n--- Output cut: {} of {} bytes shown ---", kept, total).size());
  EXPECT_TRUE(
      result->ends_with(fmt::format("x\n\n--- Output cut: {} of {} bytes shown ---", kept, total)));
}

TEST_F(SearchTools, FindWithFd) {
  FindTool tool;
  const Found found = parse_found(*tool.execute({{"pattern", "*.txt"}, {"path", at("")}}));
  EXPECT_EQ(found.header, "Found 2 file(s):");
  EXPECT_EQ(found.paths, (std::vector<std::string>{at("-d/c.txt"), at("a.txt")}));

  EXPECT_EQ(tool.execute({{"pattern", "*.txt"}, {"path", at("")}, {"max_results", 0}}),
            "(no files found)");
  EXPECT_EQ(tool.execute({{"pattern", "*.rs"}, {"path", at("")}}), "(no files found)");

  ScopedCwd cwd(dir_.path());
  // From inside the tree the relative "-d" is listed without a "./" prefix.
  EXPECT_EQ(tool.execute({{"pattern", "c.txt"}, {"path", "-d"}}), "Found 1 file(s):\n-d/c.txt");
}

TEST_F(SearchTools, FindStopsAtMaxResults) {
  // With no max_results given, the listing stops at 50 of 120 files, and the header counts the
  // files listed.
  for (int i = 0; i < 120; ++i) write_file(dir_ / fmt::format("many/f{}.log", i), "");
  FindTool tool;
  const Found found = parse_found(*tool.execute({{"pattern", "*.log"}, {"path", at("many")}}));
  EXPECT_EQ(found.header, "Found 50 file(s):");
  EXPECT_EQ(found.paths.size(), 50u);
}

TEST_F(SearchTools, FindFallsBackToFindWhenFdFails) {
  FindTool tool;
  // fd refuses a search path that is a file; find takes it as its start point.
  EXPECT_EQ(tool.execute({{"pattern", "a.txt"}, {"path", at("a.txt")}}),
            fmt::format("Found 1 file(s) (via find):\n{}", at("a.txt")));
  // When the path does not exist, the fallback also finds nothing, and the result is the plain
  // empty message, not an error.
  EXPECT_EQ(tool.execute({{"pattern", "x"}, {"path", at("nowhere")}}), "(no files found)");

  write_file(dir_ / "-x.txt", "");
  ScopedCwd cwd(dir_.path());
  // The hyphen-led name is both pattern and start point; find reports it as "./-x.txt".
  EXPECT_EQ(tool.execute({{"pattern", "-x.txt"}, {"path", "-x.txt"}}),
            "Found 1 file(s) (via find):\n./-x.txt");
}

TEST_F(SearchTools, FindWithoutFdDoesNotFallBack) {
  TempDir empty_bin;
  // PATH names an empty directory, so fd cannot be started; that failure is an error, and find is
  // not tried.
  ScopedEnv path("PATH", empty_bin.path().string());
  FindTool tool;
  auto result = tool.execute({{"pattern", "*.txt"}, {"path", at("")}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Failed to run fd (try 'find' directly): No such file or directory (os error 2)");
}

TEST_F(SearchTools, LsListings) {
  write_file(dir_ / ".hidden", "");
  TempDir empty;
  ScopedEnv collation("LC_ALL", "C");  // "-d" sorts first by byte value
  LsTool tool;
  EXPECT_EQ(tool.execute({{"path", at("")}}), "-d\na.txt\nb.md\n");
  // A non-boolean long ("yes") leaves the short listing, while all true adds the dotfile.
  EXPECT_EQ(tool.execute({{"path", at("")}, {"all", true}, {"long", "yes"}}),
            "-d\n.hidden\na.txt\nb.md\n");
  EXPECT_EQ(tool.execute({{"path", empty.path().string()}}), "");
  // long true gives the long form, which begins with ls's "total " line.
  EXPECT_TRUE(tool.execute({{"path", at("")}, {"long", true}})->starts_with("total "));

  ScopedCwd cwd(dir_.path());
  EXPECT_EQ(tool.execute({{"path", "-d"}}), "c.txt\n");
  EXPECT_EQ(tool.execute(Json()), "-d\na.txt\nb.md\n");
  auto missing = tool.execute({{"path", "nowhere"}});
  ASSERT_FALSE(missing.has_value());
  // The error is "ls failed: " followed by ls's own message.
  EXPECT_TRUE(missing.error().starts_with("ls failed: ls: cannot access 'nowhere'"))
      << missing.error();
}

}  // namespace
}  // namespace talvoren::agent::tools
