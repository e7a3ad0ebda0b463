// `MemPalace`: the agent's file memory for one wing, a directory under
// ~/.talvoren/palace/wings/<wing> holding the verbatim dialogue file
// `dialogue.md`, the directory `sessions` (daily transcripts and searchable
// `.json` files) and the directory `identity` (`L0_identity.md`,
// `L1_story.md`).
//
// The store keeps no open file and no cache: every call goes to the files
// afresh. It takes no lock of its own; callers that share one store between
// threads serialise their calls (the agent keeps it behind a mutex). Writes
// append to the end of the files, so two processes on one wing never
// overwrite each other's entries.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "memory/palace_error.hpp"

namespace talvoren::memory {

// How much of the dialogue file's tail the session start reads back.
inline constexpr std::size_t kDialogueTailBytes = 2000;

class MemPalace {
 public:
  // Reads the wall clock (UTC); tests inject a fixed or stepping one.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Identity {
    std::string identity;  // L0_identity.md, as read
    std::string story;     // L1_story.md, as read
  };

  // Places the store of `wing` under the home directory and creates its
  // `sessions` and `identity` directories (with every missing parent). A
  // directory that cannot be created is logged at WARN and tolerated. Fails
  // only when the home directory is unknown: "Cannot determine home directory".
  static std::expected<MemPalace, std::string> make(std::string_view wing, Clock clock = {});

  const std::string& wing() const { return wing_; }
  const std::filesystem::path& wing_dir() const { return wing_dir_; }
  const std::filesystem::path& sessions_dir() const { return sessions_dir_; }
  const std::filesystem::path& identity_dir() const { return identity_dir_; }

  // Appends one entry to `dialogue.md`: "\n## [<UTC date and time with
  // milliseconds>] **<role>**\n" and then each line of `content` ended by a
  // line feed (CR LF becomes LF). Creates the file when missing.
  std::expected<void, PalaceError> dialogue_append(std::string_view role,
                                                   std::string_view content) const;

  // Appends "\n## [<UTC time of day with milliseconds>] **<role>**\n<content>\n"
  // in one write to sessions/<UTC date>_transcript.md.
  std::expected<void, PalaceError> transcript_append(std::string_view role,
                                                     std::string_view content) const;

  // The last `max_bytes` bytes of `dialogue.md` at most, starting on a
  // character boundary; the empty text when the file is missing. A file that
  // cannot be read or is not valid UTF-8 anywhere fails.
  std::expected<std::string, PalaceError> dialogue_read(std::size_t max_bytes) const;

  // The two identity files, each the empty text when missing. An existing
  // file that cannot be read as UTF-8 text fails the call.
  std::expected<Identity, PalaceError> identity_get() const;

  // Case-insensitive (full Unicode lower-casing) search of the `.json` files
  // of `sessions`, in listing order; every file is read, then the first
  // `limit` matches are kept. Each entry is "[<file name>]\n<snippet>", the
  // snippet being the content cut to 200 bytes at a character boundary and
  // followed by "…" when longer. An unlistable directory or an unreadable
  // `.json` file fails the whole search.
  std::expected<std::vector<std::string>, PalaceError> query(std::string_view text,
                                                             std::size_t limit) const;

 private:
  MemPalace(std::string wing, std::filesystem::path wing_dir, Clock clock);
  std::chrono::system_clock::time_point now() const;

  std::string wing_;
  std::filesystem::path wing_dir_;
  std::filesystem::path sessions_dir_;
  std::filesystem::path identity_dir_;
  Clock clock_;
};

}  // namespace talvoren::memory
