/*
 * Tests for the file tools and the line helpers behind them. ReadTool shows a window of a file,
 * set by a 1-based offset and a limit, with optional line numbers and a footer that counts the
 * lines. LineWindow builds the same window from text fed in chunks of any size, under a byte
 * bound. WriteTool and EditTool are tested for byte counts, refusals and OS errors.
 * `numbered_file` and `shown` build the expected text by hand, and `whole_text_window` recomputes
 * a window from the whole text with split_lines and numbered_lines, so chunked results can be
 * compared against it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "agent/tools/builtin_tools.hpp"
#include "agent/tools/line_window.hpp"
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
  // "{:>6}" right-aligns the number in six columns, followed by "| " and the line.
  for (int i = first; i <= last; ++i) parts.push_back(fmt::format("{:>6}| line {}", i, i));
  return join(parts, "\n");
}

// The second argument of numbered_lines is the zero-based index of the first line, so the number
// shown is one more. 1234566 gives "1234567", which is seven digits wide and is kept whole rather
// than cut to six.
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
  // Offset 0, a negative or float offset, a string offset, a negative limit, a float limit and a
  // non-boolean line_numbers all give the defaults (offset 1, limit 500, numbered). Offset 1199
  // with limit 5 finds only 2 lines, so the footer has no "use offset" hint. The next offset is
  // offset + shown, for example 11 + 2 = 13. The maximum uint64 limit shows the rest of the file
  // without overflowing, and a limit of 0 or an offset past the end gives the "(empty …)" text.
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
  // The cases show the line rules. A final "\n" does not start an extra line, "\r\n" counts as one
  // separator, an empty line is kept, and a last line with no newline counts.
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

// Each failure reads "Failed to read '<path>': <reason>", with OS errors given as text and "(os
// error N)".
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

// What the read tool shows of `content`, worked out from the whole text: the
// window's lines, numbered or not, joined with "\n".
std::string whole_text_window(std::string_view content, std::uint64_t first, std::uint64_t count,
                              bool numbered) {
  // `first` is zero-based here. Both `first` and `count` are clamped to the line count before they
  // are added, so a count of uint64 max cannot overflow. Example: 3 lines, first 9 and count max
  // give start 3 and end min(3+3, 3) = 3, an empty window.
  const std::vector<std::string_view> lines = split_lines(content);
  const std::size_t start = std::min<std::uint64_t>(first, lines.size());
  const std::size_t end =
      std::min<std::uint64_t>(start + std::min<std::uint64_t>(count, lines.size()), lines.size());
  const std::span<const std::string_view> window(lines.begin() + static_cast<long>(start),
                                                 lines.begin() + static_cast<long>(end));
  // numbered_lines(window, start) numbers from start + 1, as ReadTool does for a 1-based offset.
  return numbered ? join(numbered_lines(window, start), "\n") : join(window, "\n");
}

TEST(LineWindow, ChunksCutAnywhereGiveTheLinesOfTheWholeText) {
  const std::string texts[] = {
      "",
      "\n",
      "\n\n\n",
      "a",
      "a\nb\nc\n",
      "a\r\nb\r\n\r\nlast",
      "cr\r",             // a last "\r" without "\n" stays
      "a\r\r\nb\rc\n\r",  // only the "\r" just before "\n" goes
      "h\xC3\xA9llo\n\xE2\x82\xAC\r\n\xF0\x9F\x98\x80",
  };
  struct Window {
    std::uint64_t first, count;
  };
  const Window windows[] = {{0, 500},
                            {1, 1},
                            {1, 2},
                            {2, 500},
                            {0, 0},
                            {9, 5},
                            {0, std::numeric_limits<std::uint64_t>::max()}};
  for (const std::string& text : texts) {
    // Every chunk size from 1 to the text length is tried. The max(…, 1) makes empty text run
    // once, with no append calls.
    for (std::size_t chunk = 1; chunk <= std::max<std::size_t>(text.size(), 1); ++chunk) {
      for (const Window& w : windows) {
        for (const bool numbered : {true, false}) {
          SCOPED_TRACE(fmt::format("{:?} in chunks of {}, first {} count {} numbered {}", text,
                                   chunk, w.first, w.count, numbered));
          LineWindow window({.first = w.first,
                             .count = w.count,
                             .numbered = numbered,
                             .max_bytes = std::size_t{1} << 20});
          for (std::size_t at = 0; at < text.size(); at += chunk)
            window.append(std::string_view(text).substr(at, chunk));
          window.finish();
          const std::uint64_t total = split_lines(text).size();
          EXPECT_EQ(window.total(), total);
          const std::uint64_t start = std::min(w.first, total);
          // `shown` is what remains after the start, capped by count. For "a\nb\nc\n" with first 2
          // and count 500, that is min(3 − 2, 500) = 1.
          EXPECT_EQ(window.shown(), std::min(total - start, w.count));
          EXPECT_EQ(window.take_text(), whole_text_window(text, w.first, w.count, numbered));
          EXPECT_FALSE(window.cut_line());
        }
      }
    }
  }
}

TEST(LineWindow, TextPastTheBoundIsCutAtACharacter) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string kept;
    std::uint64_t shown;
    std::optional<CutLine> cut;
  };
  // CutLine holds the line number, the bytes kept and the line's full length without its
  // separator. In "héllo" (6 bytes), bound 2 would split "é" at bytes 1 to 2, so only "h" (1 byte)
  // is kept.
  const Case cases[] = {
      // "é" would be split by the bound: it goes whole.
      {"h\xC3\xA9llo\nnext\n", 2, "h", 1, CutLine{1, 1, 6}},
      {"h\xC3\xA9llo\nnext\n", 3, "h\xC3\xA9", 1, CutLine{1, 3, 6}},
      // A line that ends right at the bound is whole; the next one is not begun.
      {"abc\r\nnext\n", 3, "abc", 1, std::nullopt},
      // The second line is cut: its "\r\n" is not counted in its length.
      {"ab\ncdefgh\r\nlast", 5, "ab\ncd", 2, CutLine{2, 2, 6}},
      // The bound is reached within a separator: the line is kept empty.
      {"abc\ndef", 4, "abc\n", 2, CutLine{2, 0, 3}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk = 1; chunk <= c.text.size(); ++chunk) {
      // The checks must hold for every chunk size, including those that split "é" or "\r\n".
      SCOPED_TRACE(fmt::format("{:?} bound {} in chunks of {}", c.text, c.max_bytes, chunk));
      LineWindow window({.first = 0, .count = 500, .numbered = false, .max_bytes = c.max_bytes});
      for (std::size_t at = 0; at < c.text.size(); at += chunk)
        window.append(std::string_view(c.text).substr(at, chunk));
      window.finish();
      EXPECT_EQ(window.total(), split_lines(c.text).size());
      EXPECT_EQ(window.shown(), c.shown);
      EXPECT_EQ(window.take_text(), c.kept);
      ASSERT_EQ(window.cut_line().has_value(), c.cut.has_value());
      if (c.cut) {
        EXPECT_EQ(window.cut_line()->number, c.cut->number);
        EXPECT_EQ(window.cut_line()->kept_bytes, c.cut->kept_bytes);
        EXPECT_EQ(window.cut_line()->line_bytes, c.cut->line_bytes);
      }
    }
  }
}

// The file is read in chunks: the results must not depend on where the
// chunks end, nor on the file's size beyond the window.
TEST(ReadTool, LargeFilesShowTheSameWindowsAsSmallOnes) {
  TempDir dir;
  // A 4 MiB bound, 4194304 bytes, across both the line-number prefix and the text.
  constexpr int kLines = 4'000'000;  // about 50 MB
  const std::string big = dir / "big.txt";
  write_file(big, numbered_file(kLines));
  // Line ends and characters that straddle the ends of reads.
  const std::string a = std::string(65535, 'a');
  const std::string straddling[] = {
      a + "\r\nb\r\n",
      a + "\xC3\xA9\nb",
      "x" + a + "\xF0\x9F\x98\x80\r\n",
      a + "\r",
      std::string(3 * 65536, '\n'),
  };
  struct Case {
    Json extra;
    std::string expected;
  };
  const Case cases[] = {
      {Json::object(),
       shown(1, 500) + "\n\n--- 500/4000000 lines shown (use offset=501, limit=500 for more) ---"},
      {{{"offset", 2'000'000}, {"limit", 3}},
       shown(2'000'000, 2'000'002) +
           "\n\n--- 3/4000000 lines shown (use offset=2000003, limit=3 for more) ---"},
      {{{"offset", 3'999'999}}, shown(3'999'999, 4'000'000) + "\n\n--- 2/4000000 lines ---"},
      {{{"offset", 4'000'001}}, "(empty — file has 4000000 lines)"},
  };
  ReadTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    Json args = c.extra;
    args["file_path"] = big;
    EXPECT_EQ(tool.execute(args), c.expected);
  }
  for (const std::string& content : straddling) {
    write_file(dir / "f.txt", content);
    const std::uint64_t total = split_lines(content).size();
    for (const bool numbered : {true, false}) {
      SCOPED_TRACE(fmt::format("{} bytes, numbered {}", content.size(), numbered));
      EXPECT_EQ(tool.execute({{"file_path", (dir / "f.txt").string()},
                              {"limit", total},
                              {"line_numbers", numbered}}),
                fmt::format("{}\n\n--- {}/{} lines ---",
                            whole_text_window(content, 0, total, numbered), total, total));
    }
  }
  // A character cut by the end of the file is no text.
  write_file(dir / "f.txt", a + "\xE2\x82");
  // The last two bytes begin a three-byte character that never ends, so the file is refused as
  // invalid UTF-8.
  EXPECT_EQ(tool.execute({{"file_path", (dir / "f.txt").string()}}).error(),
            fmt::format("Failed to read '{}': stream did not contain valid UTF-8",
                        (dir / "f.txt").string()));
}

TEST(ReadTool, HugeLinesAreCutWithANote) {
  TempDir dir;
  const std::string path = dir / "long.txt";
  // A 4 MiB bound, 4194304 bytes, across both the line-number prefix and the text.
  constexpr std::size_t kShown = std::size_t{4} << 20;
  // Four "é" in every nine bytes: the bound falls inside one.
  std::string huge;
  for (int i = 0; i < (10 << 20) / 9; ++i) huge += "a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  const std::string numbers = "     1| ";
  // 4194304 − 8 bytes of prefix leaves room for 4194296 bytes of the line. Byte 4194295 is the
  // first byte of an "é" (4194295 mod 9 = 7), which would end at 4194297, so it is dropped and
  // 4194295 bytes are kept.
  const std::size_t kept = kShown - numbers.size() - 1;  // the cut leaves "é" out
  ASSERT_EQ(static_cast<unsigned char>(huge[kept]), 0xC3);
  struct Case {
    std::string content;
    Json extra;
    std::string expected;
  };
  const Case cases[] = {
      {huge, Json::object(),
       numbers + huge.substr(0, kept) +
           fmt::format("\n\n[line 1 is cut after {} of its {} bytes: at most 4194304 bytes are "
                       "shown at once]\n\n--- 1/1 lines ---",
                       kept, huge.size())},
      {huge + "\r\nnext\n", Json::object(),
       numbers + huge.substr(0, kept) +
           fmt::format(
               "\n\n[line 1 is cut after {} of its {} bytes: at most 4194304 bytes are "
               "shown at once]\n\n--- 1/2 lines shown (use offset=2, limit=500 for more) ---",
               kept, huge.size())},
      {"first\n" + huge + "\nlast\n", {{"offset", 3}}, "     3| last\n\n--- 1/3 lines ---"},
      // Text that ends right at the bound is whole, and the window stops there.
      {std::string(kShown, 'x') + "\nnext\n",
       {{"line_numbers", false}},
       std::string(kShown, 'x') +
           "\n\n[stopped before line 2: at most 4194304 bytes are shown at once]"
           "\n\n--- 1/2 lines shown (use offset=2, limit=500 for more) ---"},
  };
  ReadTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    write_file(path, c.content);
    Json args = c.extra;
    args["file_path"] = path;
    const auto result = tool.execute(args);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Sizes are compared first, and on a mismatch only the last 300 characters are printed, so a
    // failure does not dump megabytes of output.
    EXPECT_EQ(result->size(), c.expected.size());
    EXPECT_TRUE(*result == c.expected)
        << result->substr(result->size() - std::min<std::size_t>(result->size(), 300));
  }
}

TEST(ReadTool, RefusesWhatNeverEndsEvenThroughALink) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_symlink(dir / "fifo", dir / "to_fifo");
  ReadTool tool;
  // Links are followed, and the type of the target decides: a device and a FIFO reached through a
  // symlink are both refused.
  for (const std::string name : {"zero", "to_fifo"}) {
    const std::string path = dir / name;
    EXPECT_EQ(tool.execute({{"file_path", path}}).error(),
              fmt::format("Failed to read '{}': not a regular file", path));
  }
}

TEST(WriteTool, CreatesParentsAndCountsBytes) {
  TempDir dir;
  WriteTool tool;
  const std::string path = dir / "a/b/note.txt";
  // "héllo" is 6 bytes, because "é" takes two. The second write replaces the whole content,
  // leaving only "x".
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
  // "plain" is a regular file, so plain/sub cannot be created and mkdir fails with ENOTDIR.
  EXPECT_EQ(tool.execute({{"file_path", (dir / "plain/sub/x").string()}, {"content", ""}}).error(),
            "Failed to create parent directory: Not a directory (os error 20)");
  EXPECT_EQ(tool.execute({{"file_path", dir.path().string()}, {"content", ""}}).error(),
            fmt::format("Failed to write '{}': Is a directory (os error 21)", dir.path().string()));

  // A NUL byte must not turn the path into that of another file or directory.
  const std::string cut_name = (dir / "plain").string() + std::string("\0.bak", 5);
  EXPECT_EQ(tool.execute({{"file_path", cut_name}, {"content", "oops"}}).error(),
            fmt::format("Failed to write '{}': Invalid argument (os error 22)", cut_name));
  EXPECT_EQ(
      tool.execute({{"file_path", (dir / std::string("d\0x/f", 5)).string()}, {"content", "oops"}})
          .error(),
      "Failed to create parent directory: Invalid argument (os error 22)");
  // Neither NUL path touched "plain" or created "d", as they would have if the path were cut at
  // the NUL.
  EXPECT_EQ(read_file(dir / "plain"), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "d"));

  // A pipe nobody reads fails at once rather than waiting for a reader.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opening a FIFO write-only and non-blocking with no reader fails with ENXIO under POSIX, so the
  // write returns at once instead of blocking.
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
    // The expected text is a format string known only at run time, so vformat fills in the path.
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

TEST(EditTool, RefusesAFileTooLargeToHoldWhole) {
  TempDir dir;
  const std::string path = dir / "huge.log";
  write_file(path, "a");
  // Sparse: the size alone refuses it, before anything is read.
  std::filesystem::resize_file(path, (std::uintmax_t{64} << 20) + 1);
  EditTool tool;
  // The limit is 64 MiB, 67108864 bytes. The file is one byte over, and the refusal comes from the
  // size alone, before any read.
  EXPECT_EQ(tool.execute({{"file_path", path}, {"old_string", "a"}, {"new_string", "b"}}).error(),
            fmt::format("Failed to read '{}': file is larger than 67108864 bytes", path));
  EXPECT_EQ(std::filesystem::file_size(path), (std::uintmax_t{64} << 20) + 1);

  // Nor may the edit make the text larger than that.
  const std::string small = dir / "small.txt";
  write_file(small, "a,b,c\n");
  const std::string third((std::size_t{64} << 20) / 3, 'x');
  // third is 22369621 bytes. Two commas each become 2 × third, giving 6 − 2 + 4 × 22369621 =
  // 89478488 bytes, over the limit, so nothing is written.
  EXPECT_EQ(tool.execute({{"file_path", small}, {"old_string", ","}, {"new_string", third + third}})
                .error(),
            fmt::format("Failed to edit '{}': the edited text would be larger than 67108864 bytes",
                        small));
  EXPECT_EQ(read_file(small), "a,b,c\n");
  // With one third per comma, the result is 4 + 2 × 22369621 = 44739246 bytes, under the limit, so
  // the edit applies.
  EXPECT_EQ(
      tool.execute({{"file_path", small}, {"old_string", ","}, {"new_string", third}}),
      fmt::format("Applied 2 replacement(s) to {} (6 → {} bytes)", small, 4 + 2 * third.size()));
}

}  // namespace
}  // namespace talvoren::agent::tools
