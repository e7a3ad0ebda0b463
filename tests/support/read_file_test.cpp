/*
 * Checks bounded whole-file reading. read_whole_file and read_utf8_file fail with
 * over_read_limit() when content passes the byte bound, and a file of exactly the bound still
 * reads. A sparse file one byte too big and the endless /dev/zero both stop at kMaxFileBytes.
 * read_error_text names the bound only for over_read_limit() and gives the system's message for
 * any other error. A FIFO with no writer reads as empty at once, while a silent open writer makes
 * the read time out.
 */
#include "support/read_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "common/test_util.hpp"

namespace talvoren::support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using talvoren::testing::TempDir;

void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ReadWholeFile, KeepsAtMostTheBound) {
  TempDir dir;
  write(dir / "ten", "0123456789");
  EXPECT_EQ(read_whole_file(dir / "ten", 10).value_or("-"), "0123456789");
  // A bound of 9 on a 10-byte file fails instead of returning 9 bytes, and it fails in both
  // readers.
  EXPECT_EQ(read_whole_file(dir / "ten", 9).error(), over_read_limit());
  EXPECT_EQ(read_utf8_file(dir / "ten", 9).error(), over_read_limit());

  // A huge file (sparse, so it costs no disk) and one without end.
  const auto huge = dir / "huge";
  write(huge, "");
  std::filesystem::resize_file(huge, kMaxFileBytes + 1);
  // /dev/zero never reaches end of file, so only the bound can end its read.
  for (const std::filesystem::path& path : {huge, std::filesystem::path("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto content = read_whole_file(path);
    ASSERT_FALSE(content);
    EXPECT_EQ(content.error(), over_read_limit());
  }
  // At exactly kMaxFileBytes the read succeeds, so the bound is inclusive.
  std::filesystem::resize_file(huge, kMaxFileBytes);
  EXPECT_EQ(read_whole_file(huge).value_or("").size(), kMaxFileBytes);
}

TEST(ReadErrorText, TheBoundIsNamedAndEveryOtherErrorIsTheSystems) {
  struct Case {
    std::error_code error;
    std::size_t max_bytes;
    std::string_view files;
    std::string text;
  };
  // EFBIG also means "too large", yet it must not count as over_read_limit().
  const std::error_code efbig(EFBIG, std::system_category());
  const Case cases[] = {
      {over_read_limit(), std::size_t{1} << 20, "configuration files",
       "file is larger than the 1 MiB limit for configuration files"},
      {over_read_limit(), kMaxFileBytes, "skill files",
       "file is larger than the 64 MiB limit for skill files"},
      {over_read_limit(), 3072, "memory files",
       "file is larger than the 3 KiB limit for memory files"},
      {over_read_limit(), 1000, "memory files",
       "file is larger than the 1000 bytes limit for memory files"},
      // A write that outgrew the file-size limit is no read refused at a bound.
      {efbig, kMaxFileBytes, "memory files", "File too large (os error 27)"},
      {std::make_error_code(std::errc::no_such_file_or_directory), kMaxFileBytes, "skill files",
       "No such file or directory (os error 2)"},
  };
  // For example, 3072 prints as "3 KiB", but 1000 prints as "1000 bytes" because it is no whole
  // multiple of 1024.
  for (const auto& c : cases) EXPECT_EQ(read_error_text(c.error, c.max_bytes, c.files), c.text);
  EXPECT_TRUE(is_over_read_limit(over_read_limit()));
  EXPECT_FALSE(is_over_read_limit(efbig));
}

TEST(ReadWholeFile, AFifoNeitherBlocksTheOpenNorHoldsTheReader) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Nobody writes: it reads as empty, at once.
  auto start = Clock::now();
  // Opening a FIFO for reading with no writer would normally block, yet this read returns within 2
  // seconds.
  EXPECT_EQ(read_whole_file(fifo).value_or("-"), "");
  EXPECT_LT(Clock::now() - start, 2s);

  // A writer that keeps it open and says nothing after its first bytes.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  start = Clock::now();
  // The O_RDWR descriptor keeps a writer open, so no end of file follows "abc" and only the 100 ms
  // timeout can end the read.
  auto silent = read_whole_file(fifo, kMaxFileBytes, 100ms);
  ::close(writer);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), std::errc::timed_out);
  // The 90 ms floor shows that the read really waited out its timeout.
  EXPECT_GE(Clock::now() - start, 90ms);
  EXPECT_LT(Clock::now() - start, 2s);
}

}  // namespace
}  // namespace talvoren::support
