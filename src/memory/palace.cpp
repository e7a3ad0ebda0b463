/*
 * Places a wing's store under the home directory and searches its session `.json` files. `make`
 * builds the three paths and creates the directories, logging failures but still returning the
 * store. `query` lists `sessions_dir_`, lower-cases the needle once and each `.json` file's
 * content, and turns the matches, in listing order, into snippets headed by the file name.
 */
#include "memory/palace.hpp"

#include "support/dirs.hpp"
#include "support/log.hpp"
#include "support/os_error.hpp"
#include "support/read_file.hpp"
#include "support/text.hpp"

namespace talvoren::memory {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "talvoren_memory::palace";
constexpr std::size_t kSnippetBytes = 200;

void create_dir(const fs::path& dir, std::string_view what) {
  std::error_code error;
  // Failures only reach the log, so a store whose directories are missing is still returned.
  fs::create_directories(dir, error);
  if (error)
    support::log::warn(kTarget, "Failed to create {} dir: {}", what, support::os_error_text(error));
}

// The text after the last dot, where a leading dot does not count.
bool has_json_extension(std::string_view name) {
  // Examples: "a.json" matches; ".json" does not, as its only dot is at the start; "a.JSON" and
  // "a.json.bak" do not either.
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

std::string snippet_of(std::string_view content) {
  // Content of exactly 200 bytes is kept whole; 201 bytes are cut to at most 200 at a character
  // boundary and get "…" appended.
  if (content.size() <= kSnippetBytes) return std::string(content);
  return std::string(support::cut_at_boundary(content, kSnippetBytes)) + "…";
}

}  // namespace

MemPalace::MemPalace(std::string wing, fs::path wing_dir, Clock clock)
    : wing_(std::move(wing)),
      wing_dir_(std::move(wing_dir)),
      sessions_dir_(wing_dir_ / "sessions"),
      identity_dir_(wing_dir_ / "identity"),
      clock_(std::move(clock)) {}

std::expected<MemPalace, std::string> MemPalace::make(std::string_view wing, Clock clock) {
  const auto home = support::home_dir();
  if (!home) return std::unexpected(std::string("Cannot determine home directory"));
  MemPalace palace(std::string(wing), *home / ".talvoren" / "palace" / "wings" / wing,
                   std::move(clock));
  create_dir(palace.sessions_dir_, "sessions");
  create_dir(palace.identity_dir_, "identity");
  support::log::info(kTarget, "MemPalace initialized for wing '{}' at {}", palace.wing_,
                     palace.wing_dir_.string());
  return palace;
}

std::chrono::system_clock::time_point MemPalace::now() const {
  // Without an injected clock, the system clock is read.
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

std::expected<std::vector<std::string>, PalaceError> MemPalace::query(std::string_view text,
                                                                      std::size_t limit) const {
  const std::string needle = support::to_lower(text);
  std::error_code error;
  fs::directory_iterator it(sessions_dir_, error);
  // A missing or unlistable `sessions` directory fails the query rather than giving no matches.
  if (error) return std::unexpected(PalaceError::io(error));

  std::vector<std::string> matches;
  // An entry the listing cannot deliver ends the walk: the iterator cannot
  // step past it.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!has_json_extension(name)) continue;
    // Every .json file is read even once the limit is reached, so that an
    // unreadable one still fails the search.
    auto content = support::read_utf8_file(it->path());
    if (!content) return std::unexpected(PalaceError::io(content.error()));
    // Example: with a limit of 2 and five matching files, the first two in listing order are kept
    // and the other three are still read. A limit of 0 keeps none.
    if (matches.size() >= limit) continue;
    if (support::to_lower(*content).find(needle) == std::string::npos) continue;
    matches.push_back(fmt::format("[{}]\n{}", support::lossy_utf8(name), snippet_of(*content)));
  }
  return matches;
}

}  // namespace talvoren::memory
