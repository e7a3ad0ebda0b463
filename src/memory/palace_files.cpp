// The wing's files: the dialogue file, the daily transcripts and the identity
// files.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "memory/palace.hpp"
#include "support/log.hpp"
#include "support/read_file.hpp"
#include "support/text.hpp"

namespace talvoren::memory {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;
constexpr std::string_view kTarget = "talvoren_memory::palace";

PalaceError last_error() { return PalaceError::io({errno, std::system_category()}); }

struct UtcTime {
  std::tm tm{};
  int millis = 0;  // truncated
};

UtcTime utc(TimePoint when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  UtcTime out;
  out.millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count());
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  gmtime_r(&t, &out.tm);
  return out;
}

std::string date_of(const UtcTime& t) {
  return fmt::format("{:04}-{:02}-{:02}", t.tm.tm_year + 1900, t.tm.tm_mon + 1, t.tm.tm_mday);
}

std::string time_of_day(const UtcTime& t) {
  return fmt::format("{:02}:{:02}:{:02}.{:03}", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millis);
}

// An append-only file descriptor, closed on scope exit.
class AppendFile {
 public:
  static std::expected<AppendFile, PalaceError> open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    return AppendFile(fd);
  }
  AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AppendFile& operator=(AppendFile&&) = delete;
  ~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  // One write request for the whole text (continued only if the system
  // accepts part of it).
  std::expected<void, PalaceError> write(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t put = ::write(fd_, text.data(), text.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      text.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
  }

  std::expected<void, PalaceError> sync() const {
    if (::fsync(fd_) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_;
};

// A file whose status cannot be read (a missing one included) reads as empty.
std::expected<std::string, PalaceError> read_if_present(const fs::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::string();
  auto content = support::read_utf8_file(path);
  if (!content) return std::unexpected(PalaceError::io(content.error()));
  return std::move(*content);
}

}  // namespace

std::expected<void, PalaceError> MemPalace::dialogue_append(std::string_view role,
                                                            std::string_view content) const {
  const UtcTime stamp = utc(now());
  auto file = AppendFile::open(wing_dir_ / "dialogue.md");
  if (!file) return std::unexpected(file.error());
  auto written =
      file->write(fmt::format("\n## [{} {}] **{}**\n", date_of(stamp), time_of_day(stamp), role));
  if (!written) return written;

  // Lines end at LF (a CR before it goes too); a trailing line ending makes
  // no empty last line, and empty content has no lines.
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    written = file->write(std::string(line) + '\n');
    if (!written) return written;
  }
  support::log::debug(kTarget, "Dialogue appended {} message ({}B) to dialogue.md", role,
                      content.size());
  return {};
}

std::expected<void, PalaceError> MemPalace::transcript_append(std::string_view role,
                                                              std::string_view content) const {
  // The file is chosen by the first reading of the clock, the entry's time
  // by the second, as the day may turn in between.
  const fs::path path = sessions_dir_ / fmt::format("{}_transcript.md", date_of(utc(now())));
  const std::string entry =
      fmt::format("\n## [{}] **{}**\n{}\n", time_of_day(utc(now())), role, content);

  {
    auto file = AppendFile::open(path);
    if (!file) return std::unexpected(file.error());
    auto synced = file->sync();
    if (!synced) return synced;
  }
  auto file = AppendFile::open(path);
  if (!file) return std::unexpected(file.error());
  auto written = file->write(entry);
  if (!written) return written;
  support::log::debug(kTarget, "Appended {} message ({}B) to {}", role, content.size(),
                      path.string());
  return {};
}

std::expected<std::string, PalaceError> MemPalace::dialogue_read(std::size_t max_bytes) const {
  const fs::path path = wing_dir_ / "dialogue.md";
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::string();
  // The file grows with every turn: only its tail is kept, one byte more than
  // the limit so that the cut below still sees whether it applies.
  auto content =
      support::read_utf8_file_tail(path, max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes);
  if (!content) return std::unexpected(PalaceError::io(content.error()));
  if (content->size() <= max_bytes) return std::move(*content);
  if (max_bytes == 0) return std::string();
  const std::size_t start = support::ceil_boundary(*content, content->size() - max_bytes);
  return content->substr(start);
}

std::expected<MemPalace::Identity, PalaceError> MemPalace::identity_get() const {
  auto identity = read_if_present(identity_dir_ / "L0_identity.md");
  if (!identity) return std::unexpected(identity.error());
  auto story = read_if_present(identity_dir_ / "L1_story.md");
  if (!story) return std::unexpected(story.error());
  return Identity{std::move(*identity), std::move(*story)};
}

}  // namespace talvoren::memory
