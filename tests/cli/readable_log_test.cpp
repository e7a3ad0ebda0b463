// The program's own texts of several lines in its log: a configuration
// file's parse error with its frame, and the browser set-up's hint. Each
// line of them is a line on the terminal, indented under its record, so the
// frame's carets stay under the value they point at; a continuation line
// never starts where a record starts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_home.hpp"
#include "common/test_util.hpp"

namespace talvoren {
namespace {

using testing::RunResult;
using testing::TempDir;

class ReadableLogTest : public ::testing::Test {
 protected:
  RunResult run(bool color) {
    return testing::run_program(
        {TALVOREN_BINARY, "run"},
        {{"HOME", home_.path().string()},
         {"XDG_CONFIG_HOME", std::nullopt},
         {"PATH", testing::bin_dir(home_.path()).string() + ":/usr/bin:/bin"},
         {"TALVOREN_LOG", "info"},
         {"TALVOREN_CONFIG", std::nullopt},
         {"NO_COLOR", color ? "" : "1"}},
        "");
  }
  std::filesystem::path config() const {
    return home_.path() / ".config" / "talvoren" / "config.toml";
  }

  TempDir home_;
};

// The text that follows `head` in `out`, up to the next record: `lines`
// lines of it.
std::string lines_after(const std::string& out, const std::string& head, int lines) {
  std::size_t at = out.find(head);
  if (at == std::string::npos) return "(not found)";
  at += head.size();
  std::size_t end = at;
  for (int i = 0; i < lines && end != std::string::npos; ++i) end = out.find('\n', end + 1);
  return end == std::string::npos ? out.substr(at) : out.substr(at, end + 1 - at);
}

TEST_F(ReadableLogTest, AParseErrorShowsItsFrameLineByLine) {
  // The session start must not reach a registry: the stand-ins fail at once.
  testing::prepare_run_home(home_.path(), "http://127.0.0.1:9/v1");
  testing::write_file(config(), "[agent]\nmax_tokens = \"lots\"\n");
  const std::string head = "Failed to parse " + config().string() + ": ";
  for (bool color : {false, true}) {
    SCOPED_TRACE(color ? "colour" : "no colour");
    const RunResult result = run(color);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string frame = lines_after(result.out, head, 5);
    EXPECT_EQ(frame,
              "TOML parse error at line 2, column 14\n"
              "      |\n"
              "    2 | max_tokens = \"lots\"\n"
              "      |              ^^^^^^\n"
              "    invalid type: string \"lots\", expected usize\n")
        << result.out;
    // The carets stand under the value, quotes and all.
    const std::size_t value = frame.find("\"lots\"") - frame.rfind('\n', frame.find("\"lots\""));
    const std::size_t carets = frame.find('^') - frame.rfind('\n', frame.find('^'));
    EXPECT_EQ(carets, value);
    // What follows is a record of its own.
    const std::size_t after = result.out.find(frame) + frame.size();
    EXPECT_TRUE(result.out.substr(after).starts_with(color ? "\x1b[2m20" : "20"))
        << result.out.substr(after, 60);
  }
}

TEST_F(ReadableLogTest, TheBrowserSetUpHintStandsOnItsOwnLine) {
  testing::prepare_run_home(home_.path(), "http://127.0.0.1:9/v1");
  const std::string runner = (testing::bin_dir(home_.path()) / "failing-runner").string();
  const RunResult result = run(false);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(lines_after(result.out, "Camoufox not available: ", 3),
            "Failed to download Camoufox browser: exit 1: (check output)\n"
            "\n"
            "    Try manually: " +
                runner + " camoufox-js@0.11.0 fetch\n")
      << result.out;
}

}  // namespace
}  // namespace talvoren
