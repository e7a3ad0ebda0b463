/*
 * Drives the real binary's `init` and `profiles` commands against a fresh temporary HOME and
 * checks stdout, stderr and exit codes as whole strings. The fixture's run puts the binary path
 * first and pins the environment. HOME is the temporary directory, XDG_CONFIG_HOME and
 * TALVOREN_CONFIG are cleared, the filter is info and colour is off, so log lines can be matched
 * byte for byte. The `init` tests inspect the file written under .config/talvoren. The `profiles`
 * tests build entries under .talvoren/profiles before each run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/terminal_cases.hpp"
#include "common/test_util.hpp"

namespace talvoren::cli {
namespace {

namespace fs = std::filesystem;
using talvoren::testing::RunResult;
using talvoren::testing::TempDir;

// The exact text `init` must write, with no trailing newline; the file is compared against it byte
// for byte, so any change to the program's template must be mirrored here.
constexpr const char* kDefaultConfig =
    "[agent]\n"
    "name = \"talvoren\"\n"
    "model = \"gpt-4o\"\n"
    "max_tokens = 4096\n"
    "temperature = 0.7\n"
    "system_prompt = \"You are TalVoren, an AI Agent Platform.\"\n"
    "\n"
    "[providers]\n"
    "default = \"openai\"\n"
    "\n"
    "[providers.openai]\n"
    "api_key = \"sk-your-api-key-here\"\n"
    "model = \"gpt-4o\"\n"
    "\n"
    "[platform]\n"
    "default = \"cli\"\n"
    "\n"
    "[memory]\n"
    "backend = \"local\"";

// Expected both when the profiles directory is missing and when it exists but holds no
// subdirectory.
constexpr const char* kNoProfiles = "No profiles found. Use 'talvoren init' to create one.\n";

class InitProfilesTest : public ::testing::Test {
 protected:
  // Takes args by value so the binary path can be inserted at the front without touching the
  // caller's vector; the std::nullopt entries mark variables the child must not inherit, so an
  // outer XDG_CONFIG_HOME or TALVOREN_CONFIG cannot move where the program looks.
  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), TALVOREN_BINARY);
    return talvoren::testing::run_program(args, {{"HOME", home_.path().string()},
                                                 {"XDG_CONFIG_HOME", std::nullopt},
                                                 {"TALVOREN_CONFIG", std::nullopt},
                                                 {"TALVOREN_LOG", "info"},
                                                 {"NO_COLOR", "1"}});
  }
  fs::path profiles() const { return home_.path() / ".talvoren/profiles"; }

  // GoogleTest builds a new fixture for each test, so every test starts from its own empty HOME.
  TempDir home_;
};

TEST_F(InitProfilesTest, InitWritesTheDefaultFileOnce) {
  const fs::path file = home_.path() / ".config/talvoren/config.toml";
  const auto first = run({"--config", (home_.path() / "elsewhere").string(), "init"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(
      first.out.find("INFO talvoren: Initializing config in " + file.parent_path().string() + "\n"),
      std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("INFO talvoren: Created default config at " + file.string() + "\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(talvoren::testing::read_file(file), kDefaultConfig);
  // Checks the size on disk as well as the text read_file returns.
  EXPECT_EQ(fs::file_size(file), 294u);
  // The user puts API keys in it: only the owner may read it.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(home_.path() / "elsewhere"));

  // Second run: replace the content and widen the mode with group read, then expect `init` to
  // leave both untouched and only warn.
  talvoren::testing::write_file(file, "kept");
  const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, shared);
  const auto second = run({"init"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("WARN talvoren: Config already exists at " + file.string() + "\n"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("Created default config"), std::string::npos);
  EXPECT_EQ(talvoren::testing::read_file(file), "kept");
  EXPECT_EQ(fs::status(file).permissions(), shared);
}

TEST_F(InitProfilesTest, InitReportsADirectoryItCannotCreate) {
  // A regular file where the .config directory belongs makes creating the config directory fail;
  // the OS error becomes one line on stderr with exit code 1.
  talvoren::testing::write_file(home_.path() / ".config", "a file, not a directory");
  const auto result = run({"init"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: Not a directory (os error 20)\n");
}

TEST_F(InitProfilesTest, ProfilesListsDirectoriesSortedByBytes) {
  // With nothing under HOME yet, a missing profiles directory is not an error.
  const auto none = run({"profiles"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, kNoProfiles);

  fs::create_directories(profiles());
  EXPECT_EQ(run({"profiles"}).out, kNoProfiles);

  // Only directories are listed: the regular file is skipped, while the symlink to a directory
  // appears under its own name. Sorting is by byte value, so 'B' (0x42) comes before 'a' (0x61).
  fs::create_directories(profiles() / "b");
  fs::create_directories(profiles() / "a");
  fs::create_directories(profiles() / "B");
  talvoren::testing::write_file(profiles() / "file", "");
  fs::create_directory_symlink(profiles() / "a", profiles() / "link");
  const auto listed = run({"profiles"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, "Available profiles:\n  - B\n  - a\n  - b\n  - link\n");
}

TEST_F(InitProfilesTest, ProfilesShowsNamesWithoutTerminalControls) {
  std::vector<std::pair<std::string, std::string>> names;
  // Each case's text is the name created on disk, and shown is the form the listing should print
  // for it.
  for (const auto& c : talvoren::testing::terminal_cases()) {
    fs::create_directories(profiles() / c.text);
    names.emplace_back(c.text, c.shown);
  }
  // In the byte order of the names as they are on disk.
  std::sort(names.begin(), names.end());
  std::string expected = "Available profiles:\n";
  // Lines follow the raw names' order but carry the shown text, so the printed names need not look
  // alphabetical.
  for (const auto& [raw, text] : names) expected += "  - " + text + "\n";
  const auto listed = run({"profiles"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_EQ(listed.out, expected);
}

TEST_F(InitProfilesTest, ProfilesPathThatIsAFileFails) {
  // Here profiles is a regular file: listing fails with the directory error on stderr and nothing
  // on stdout.
  talvoren::testing::write_file(profiles(), "");
  const auto result = run({"profiles"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace talvoren::cli
