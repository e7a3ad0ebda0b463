#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/lines.hpp"
#include "common/test_util.hpp"

namespace talvoren::agent::tools {
namespace {

using core::Json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// "line 1\n" .. "line N\n"
std::string numbered_file(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += fmt::format("line {}\n", i);
  return text;
}

// The read tool's numbered form of lines first..last of numbered_file.
std::string shown(int first, int last) {
  std::vector<std::string> parts;
  for (int i = first; i <= last; ++i) parts.push_back(fmt::format("{:>6}| line {}", i, i));
  return join(parts, "\n");
}

TEST(NumberedLines, RightAlignsInSixColumnsAndNeverCuts) {
  const std::vector<std::string_view> lines = {"fn main()"};
  EXPECT_EQ(numbered_lines(lines, 0), std::vector<std::string>{"     1| fn main()"});
  const std::vector<std::string_view> empty = {""};
  EXPECT_EQ(numbered_lines(empty, 9), std::vector<std::string>{"    10| "});
  EXPECT_EQ(numbered_lines(lines, 1234566), std::vector<std::string>{"1234567| fn main()"});
}

TEST(ReadTool, WindowsOfALongFile) {
  TempDir dir;
  const std::string path = dir / "long.txt";
  write_file(path, numbered_file(1200));
  const std::string all = "\n\n--- {}/1200 lines ---";
  struct Case {
    Json extra;
    std::string expected;
  };
  const std::string first_page =
      shown(1, 500) + "\n\n--- 500/1200 lines shown (use offset=501, limit=500 for more) ---";
  const Case cases[] = {
      {Json::object(), first_page},
      {{{"offset", 0}}, first_page},
      {{{"offset", 1}}, first_page},
      {{{"offset", -3}}, first_page},
      {{{"offset", 5.0}}, first_page},
      {{{"offset", "5"}, {"limit", -1}}, first_page},
      {{{"limit", 5.0}, {"line_numbers", "no"}}, first_page},
      {{{"offset", 1199}, {"limit", 5}}, shown(1199, 1200) + "\n\n--- 2/1200 lines ---"},
      {{{"offset", 1100}, {"limit", std::numeric_limits<std::uint64_t>::max()}},
       shown(1100, 1200) + "\n\n--- 101/1200 lines ---"},
      {{{"offset", 1}, {"limit", 1200}}, shown(1, 1200) + "\n\n--- 1200/1200 lines ---"},
      {{{"offset", 11}, {"limit", 2}},
       shown(11, 12) + "\n\n--- 2/1200 lines shown (use offset=13, limit=2 for more) ---"},
      {{{"offset", 2}, {"limit", 2}, {"line_numbers", false}},
       "line 2\nline 3\n\n--- 2/1200 lines shown (use offset=4, limit=2 for more) ---"},
      {{{"limit", 0}}, "(empty — file has 1200 lines)"},
      {{{"offset", 1201}}, "(empty — file has 1200 lines)"},
      {{{"offset", std::numeric_limits<std::uint64_t>::max()}}, "(empty — file has 1200 lines)"},
  };
  ReadTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    Json args = c.extra;
    args["file_path"] = path;
    EXPECT_EQ(tool.execute(args), c.expected);
  }
}

TEST(ReadTool, SmallFiles) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"", "(empty — file has 0 lines)"},
      {"a\nb\nc\n", "     1| a\n     2| b\n     3| c\n\n--- 3/3 lines ---"},
      {"a\r\nb\r\n\r\nlast", "     1| a\n     2| b\n     3| \n     4| last\n\n--- 4/4 lines ---"},
  };
  ReadTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(dir / "f.txt", c.content);
    EXPECT_EQ(tool.execute({{"file_path", (dir / "f.txt").string()}}), c.expected);
  }
}

TEST(ReadTool, UnreadableFilesFail) {
  TempDir dir;
  write_file(dir / "bad.bin", "ok\xff\xfe");
  write_file(dir / "f", "a file\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir / "missing.txt", "No such file or directory (os error 2)"},
      {dir.path().string(), "Is a directory (os error 21)"},
      {dir / "bad.bin", "stream did not contain valid UTF-8"},
      // Cut at the NUL, the path would name the file "f".
      {dir / std::string("f\0.txt", 6), "Invalid argument (os error 22)"},
      // These never end (or wait for a writer that never comes).
      {dir / "fifo", "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  ReadTool tool;
  for (const Case& c : cases) {
    EXPECT_EQ(tool.execute({{"file_path", c.path}}).error(),
              fmt::format("Failed to read '{}': {}", c.path, c.reason));
  }
}

TEST(WriteTool, CreatesParentsAndCountsBytes) {
  TempDir dir;
  WriteTool tool;
  const std::string path = dir / "a/b/note.txt";
  EXPECT_EQ(tool.execute({{"file_path", path}, {"content", "héllo"}}),
            fmt::format("Wrote 6 bytes to {}", path));
  EXPECT_EQ(read_file(path), "héllo");
  EXPECT_EQ(tool.execute({{"file_path", path}, {"content", "x"}}),
            fmt::format("Wrote 1 bytes to {}", path));
  EXPECT_EQ(read_file(path), "x");
}

TEST(WriteTool, FailuresNameTheirStep) {
  TempDir dir;
  write_file(dir / "plain", "");
  WriteTool tool;
  EXPECT_EQ(tool.execute({{"file_path", (dir / "plain/sub/x").string()}, {"content", ""}}).error(),
            "Failed to create parent directory: Not a directory (os error 20)");
  EXPECT_EQ(tool.execute({{"file_path", dir.path().string()}, {"content", ""}}).error(),
            fmt::format("Failed to write '{}': Is a directory (os error 21)", dir.path().string()));

  // A NUL byte must not turn the path into that of another file or directory.
  const std::string cut_name = (dir / "plain").string() + std::string("\0.bak", 5);
  EXPECT_EQ(tool.execute({{"file_path", cut_name}, {"content", "oops"}}).error(),
            fmt::format("Failed to write '{}': Invalid argument (os error 22)", cut_name));
  EXPECT_EQ(tool.execute({{"file_path", (dir / std::string("d\0x/f", 5)).string()},
                          {"content", "oops"}})
                .error(),
            "Failed to create parent directory: Invalid argument (os error 22)");
  EXPECT_EQ(read_file(dir / "plain"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "d"));

  // A pipe nobody reads fails at once rather than waiting for a reader.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(tool.execute({{"file_path", (dir / "fifo").string()}, {"content", "x"}}).error(),
            fmt::format("Failed to write '{}': No such device or address (os error 6)",
                        (dir / "fifo").string()));
}

TEST(EditTool, ReplacesEveryOccurrenceAndReportsBytes) {
  TempDir dir;
  const std::string path = dir / "e.txt";
  EditTool tool;
  struct Case {
    std::string content, old_string, new_string, expected_file, result;
  };
  const Case cases[] = {
      {"abaca", "a", "xy", "xybxycxy", "Applied 3 replacement(s) to {} (5 → 8 bytes)"},
      {"aaaa", "aa", "b", "bb", "Applied 2 replacement(s) to {} (4 → 2 bytes)"},
      {"same same", "same", "same", "same same", "Applied 2 replacement(s) to {} (9 → 9 bytes)"},
      {"Café\n", "é", "e", "Cafe\n", "Applied 1 replacement(s) to {} (6 → 5 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(path, c.content);
    EXPECT_EQ(
        tool.execute(
            {{"file_path", path}, {"old_string", c.old_string}, {"new_string", c.new_string}}),
        fmt::vformat(c.result, fmt::make_format_args(path)));
    EXPECT_EQ(read_file(path), c.expected_file);
  }
}

TEST(EditTool, RefusalsLeaveTheFileUntouched) {
  TempDir dir;
  const std::string path = dir / "e.txt";
  write_file(path, "Hello world\n");
  EditTool tool;
  EXPECT_EQ(tool.execute({{"file_path", path}, {"old_string", ""}, {"new_string", "X"}}).error(),
            "'old_string' must not be empty");
  EXPECT_EQ(
      tool.execute({{"file_path", path}, {"old_string", "hello"}, {"new_string", "X"}}).error(),
      fmt::format("Could not find the specified text in '{}'", path));
  EXPECT_EQ(read_file(path), "Hello world\n");
  const std::string missing = dir / "none.txt";
  EXPECT_EQ(
      tool.execute({{"file_path", missing}, {"old_string", "a"}, {"new_string", "b"}}).error(),
      fmt::format("Failed to read '{}': No such file or directory (os error 2)", missing));
}

}  // namespace
}  // namespace talvoren::agent::tools
