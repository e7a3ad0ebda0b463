/*
 * Locates the configuration file, escapes strings for TOML, and replaces the file so that its path
 * never holds a half-written copy. replace_file_privately resolves links with follow_links and
 * writes a fresh temporary file in the target's directory through write_all, while
 * FileSizeSignalIgnored keeps SIGXFSZ ignored. It then fsyncs, closes and renames the temporary
 * file over the target, removing it if any step fails.
 */
#include "tui/config_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/dirs.hpp"
#include "support/os_error.hpp"

namespace talvoren::tui {
namespace {

namespace fs = std::filesystem;

// The same bound the kernel puts on symbolic links in one path lookup.
constexpr int kMaxLinkHops = 40;

std::expected<fs::path, std::string> follow_links(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    // A path that is not a link, including one that does not exist yet, is the target itself.
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::unexpected(support::os_error_text(ec));
    // A relative link target is resolved against the link's own directory.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  // More than kMaxLinkHops links in a row is reported as ELOOP, which also ends a link cycle.
  return std::unexpected(support::os_error_text(ELOOP));
}

// While writing, an exceeded file-size limit must come back as EFBIG rather
// than end the program (SIGXFSZ), so that the temporary file is cleaned up.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &saved_);
  }
  // Restores the disposition that was saved, so the change lasts only for the object's scope.
  ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &saved_, nullptr); }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction saved_ {};
};

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Returns the errno value of the first failed write, or 0 on success; short writes are
      // continued.
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

fs::path config_directory() {
  const fs::path base = support::home_dir().value_or(fs::path("."));
  return base / ".config" / "talvoren";
}

fs::path config_file_path() { return config_directory() / "config.toml"; }

std::string toml_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::expected<void, std::string> replace_file_privately(const fs::path& path,
                                                        std::string_view text) {
  auto target = follow_links(path);
  if (!target) return std::unexpected(target.error());
  const fs::path dir = target->parent_path().empty() ? fs::path(".") : target->parent_path();
  // The hidden temporary file sits beside the target, so rename stays within one filesystem and
  // replaces the target in one step. mkostemp fills in the XXXXXX in place, hence the writable
  // string.
  std::string temp = (dir / ("." + target->filename().string() + ".XXXXXX")).string();

  FileSizeSignalIgnored size_limit_reported;
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return std::unexpected(support::os_error_text(errno));
  int failure = write_all(fd, text);
  if (failure == 0 && ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) failure = errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // The descriptor is closed on every path, but a close error counts only when nothing failed
  // before it.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), target->c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(support::os_error_text(failure));
  }
  return {};
}

}  // namespace talvoren::tui
