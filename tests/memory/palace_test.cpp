/*
 * Tests the memory palace of one wing. It covers creating the sessions and identity directories
 * under HOME, and appending timestamped dialogue entries and per-day transcript entries. It also
 * covers reading the dialogue's tail with UTF-8-aware cuts under a size cap, reading the two
 * identity files, and case-insensitive search through the session .json files. Each test gets a
 * fresh temporary HOME from the PalaceTest fixture. Most tests fix time with a stepping clock, so
 * the headers written into files can be compared byte for byte. Failures are checked by
 * PalaceError kind and display text.
 */
#include "memory/palace.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>

#include "common/test_util.hpp"
#include "support/log.hpp"
#include "support/read_file.hpp"

namespace talvoren::memory {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using talvoren::testing::read_file;
using talvoren::testing::ScopedEnv;
using talvoren::testing::TempDir;
using talvoren::testing::write_file;
using Level = support::log::Level;

// 2024-03-05 07:08:09.123456 UTC
system_clock::time_point at(int day, int hour, int minute, int second, int micros) {
  using namespace std::chrono;
  // Only the day varies between callers, which lets the transcript test cross midnight from day 5
  // to day 6. Microseconds are kept, so the tests can check that headers truncate them to
  // milliseconds.
  return sys_days{year{2024} / March / day} + hours{hour} + minutes{minute} + seconds{second} +
         microseconds{micros};
}

// A clock that hands out the given readings, then repeats the last one.
MemPalace::Clock stepping(std::deque<system_clock::time_point> readings) {
  // The lambda is mutable so it can pop from its own copy of the deque. It pops only while more
  // than one reading is left, so the last reading repeats for ever. Example: readings a and b
  // yield a, b, b, b. At least one reading is needed.
  return [readings = std::move(readings)]() mutable {
    const auto now = readings.front();
    if (readings.size() > 1) readings.pop_front();
    return now;
  };
}

// Members are initialised in declaration order, so home_ exists before the two ScopedEnv members
// take its path. HOME and XDG_CONFIG_HOME then stay pointed at it for the whole test.
class PalaceTest : public ::testing::Test {
 protected:
  // Opens the wing named "default", which is the name wing() builds its expected path from. An
  // empty Clock is passed when a test does not fix time.
  MemPalace open(MemPalace::Clock clock = {}) {
    auto palace = MemPalace::make("default", std::move(clock));
    EXPECT_TRUE(palace.has_value());
    return std::move(*palace);
  }
  // Spells out the expected location independently of the palace, so comparing against it also
  // checks where make puts the wing.
  fs::path wing() const { return home_.path() / ".talvoren/palace/wings/default"; }

  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", (home_.path() / ".config").string()};
};

// make is called twice. The second call finds the directories already there and must not warn. It
// still logs the initialisation line, so exactly two such Info lines are expected, all under the
// palace's target.
TEST_F(PalaceTest, MakeCreatesTheWingOnceAndLogsIt) {
  support::log::CaptureSink logs("trace");
  const MemPalace palace = open();
  EXPECT_EQ(palace.wing(), "default");
  EXPECT_EQ(palace.wing_dir(), wing());
  EXPECT_EQ(palace.sessions_dir(), wing() / "sessions");
  EXPECT_EQ(palace.identity_dir(), wing() / "identity");
  EXPECT_TRUE(fs::is_directory(wing() / "sessions"));
  EXPECT_TRUE(fs::is_directory(wing() / "identity"));
  const std::string line = "MemPalace initialized for wing 'default' at " + wing().string();
  EXPECT_TRUE(logs.contains(Level::Info, line));

  open();
  int infos = 0;
  for (const auto& record : logs.records()) {
    EXPECT_NE(record.level, Level::Warn) << record.message;
    infos += record.message == line ? 1 : 0;
    EXPECT_EQ(record.target, "talvoren_memory::palace");
  }
  EXPECT_EQ(infos, 2);
}

TEST_F(PalaceTest, UncreatableDirectoriesWarnAndLaterOperationsFail) {
  // A regular file at the palace path makes both directory creations fail. make still returns a
  // palace and logs exactly one warning for each directory.
  write_file(home_.path() / ".talvoren/palace", "a file where a directory belongs");
  support::log::CaptureSink logs("trace");
  const MemPalace palace = open();
  int warnings = 0;
  for (const auto& record : logs.records()) {
    if (record.level != Level::Warn) continue;
    ++warnings;
    EXPECT_TRUE(record.message.starts_with("Failed to create sessions dir: ") ||
                record.message.starts_with("Failed to create identity dir: "))
        << record.message;
  }
  EXPECT_EQ(warnings, 2);

  // Both appends need a directory that cannot exist, so each fails with an Io error whose display
  // starts with "IO error: ".
  for (const auto& result :
       {palace.dialogue_append("user", "x"), palace.transcript_append("user", "x")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), PalaceError::Kind::Io);
    EXPECT_TRUE(result.error().display().starts_with("IO error: ")) << result.error().display();
  }
  ASSERT_FALSE(palace.query("x", 10).has_value());
  EXPECT_EQ(palace.dialogue_read(2000).value(), "");  // no dialogue file: not an error
}

// An io error shows the system message followed by the OS error number in parentheses; the other
// kinds prefix their own label to the given text.
TEST(PalaceErrorTest, DisplayTexts) {
  EXPECT_EQ(PalaceError::io(std::make_error_code(std::errc::no_such_file_or_directory)).display(),
            "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(PalaceError::not_found("x").display(), "Not found: x");
  EXPECT_EQ(PalaceError::serialization("y").display(), "Serialization error: y");
}

TEST_F(PalaceTest, DialogueEntries) {
  struct Case {
    std::string content;
    std::string lines;  // what follows the header
  };
  // CRLF becomes LF, and content without a final newline gets one. Empty content adds nothing
  // after the header, and a lone CR is kept as it is.
  const Case cases[] = {
      {"hello", "hello\n"},
      {"first\r\nsecond\r\n", "first\nsecond\n"},
      {"", ""},
      {"one\n\nthree", "one\n\nthree\n"},
      {"\n", "\n"},
      {"bare\rcr", "bare\rcr\n"},
  };
  // A single reading repeats for every append, so each header shows the same time, truncated to
  // milliseconds: 123456 µs appears as .123.
  const MemPalace palace = open(stepping({at(5, 7, 8, 9, 123456)}));
  std::string expected;
  for (const Case& c : cases) {
    ASSERT_TRUE(palace.dialogue_append("user", c.content).has_value());
    // Each entry opens with a blank line, then a header with date, millisecond time and bold role.
    // The expected text grows with every case, so earlier entries must stay untouched.
    expected += "\n## [2024-03-05 07:08:09.123] **user**\n" + c.lines;
    EXPECT_EQ(read_file(wing() / "dialogue.md"), expected) << c.content;
  }
}

// The logged size counts the content's bytes before line endings are normalised: h(1) + é(2) +
// llo(3) + CRLF(2) = 8.
TEST_F(PalaceTest, DialogueAppendLogsTheContentsByteLength) {
  support::log::CaptureSink logs("trace");
  const MemPalace palace = open();
  ASSERT_TRUE(palace.dialogue_append("assistant", "h\u00e9llo\r\n").has_value());
  EXPECT_TRUE(
      logs.contains(Level::Debug, "Dialogue appended assistant message (8B) to dialogue.md"));
}

// Transcripts keep CRLF and put only the time in the header. The reading 999999 µs shows as .999,
// so it is truncated, not rounded. The logged 15B is 5 + 2 + 6 + 2 bytes of "first\r\nsecond\r\n".
TEST_F(PalaceTest, TranscriptEntriesKeepTheContentAsGiven) {
  support::log::CaptureSink logs("trace");
  const MemPalace palace = open(stepping({at(5, 7, 8, 9, 999999)}));
  ASSERT_TRUE(palace.transcript_append("user", "first\r\nsecond\r\n").has_value());
  ASSERT_TRUE(palace.transcript_append("assistant", "").has_value());
  const fs::path file = wing() / "sessions/2024-03-05_transcript.md";
  EXPECT_EQ(read_file(file),
            "\n## [07:08:09.999] **user**\nfirst\r\nsecond\r\n\n"
            "\n## [07:08:09.999] **assistant**\n\n");
  EXPECT_TRUE(logs.contains(Level::Debug, "Appended user message (15B) to " + file.string()));
}

TEST_F(PalaceTest, TranscriptFileFollowsTheUtcDay) {
  // Each append reads the clock twice: once for the file, once for the time.
  const MemPalace palace = open(stepping({
      at(5, 12, 0, 0, 0), at(5, 12, 0, 0, 0),           // day 5
      at(5, 23, 59, 59, 999999), at(6, 0, 0, 0, 1000),  // turns midnight in between
      at(6, 0, 0, 1, 0), at(6, 0, 0, 1, 0),             // day 6
  }));
  // The second append takes its file from 23:59:59.999999 on day 5 but its header from
  // 00:00:00.001 on day 6. The entry therefore lands in day 5's file with a day-6 time. The third
  // append goes to day 6's file.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(palace.transcript_append("user", "m").has_value());
  EXPECT_EQ(read_file(wing() / "sessions/2024-03-05_transcript.md"),
            "\n## [12:00:00.000] **user**\nm\n\n## [00:00:00.001] **user**\nm\n");
  EXPECT_EQ(read_file(wing() / "sessions/2024-03-06_transcript.md"),
            "\n## [00:00:01.000] **user**\nm\n");
}

TEST_F(PalaceTest, DialogueReadTails) {
  const MemPalace palace = open();
  EXPECT_EQ(palace.dialogue_read(2000).value(), "");  // missing file

  // 2001 bytes beginning with a two-byte character: the cut at byte 1 falls
  // inside it and moves forward.
  const std::string text = "\u00e9" + std::string(1999, 'x');
  write_file(wing() / "dialogue.md", text);
  // The 2000-byte tail of 2001 bytes starts at byte 1, in the middle of é, so the cut moves
  // forward to byte 2 and leaves 1999 x.
  EXPECT_EQ(palace.dialogue_read(2000).value(), std::string(1999, 'x'));
  // A limit of zero yields an empty string rather than an error.
  EXPECT_EQ(palace.dialogue_read(0).value(), "");
  // A limit at or above the file size returns the whole file, é included.
  EXPECT_EQ(palace.dialogue_read(2001).value(), text);
  EXPECT_EQ(palace.dialogue_read(5000).value(), text);
  // With 1999 the cut lands exactly after é, so no adjustment is needed and the result matches the
  // 2000 case.
  EXPECT_EQ(palace.dialogue_read(1999).value(), std::string(1999, 'x'));
}

// The bad byte sits at the start, far outside the 10-byte tail, yet the read fails, so validation
// covers the whole file and not only what is returned.
TEST_F(PalaceTest, DialogueReadRejectsInvalidUtf8AnywhereInTheFile) {
  const MemPalace palace = open();
  write_file(wing() / "dialogue.md", "\xff" + std::string(5000, 'x'));
  const auto result = palace.dialogue_read(10);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), PalaceError::Kind::Io);
}

TEST_F(PalaceTest, DialogueReadKeepsOnlyTheTailOfAnyLengthAndStopsAnEndlessFile) {
  const MemPalace palace = open();
  // Longer than any file read whole may be (sparse: its start reads as NUL
  // bytes, which are text too), split characters at the read blocks' edges included.
  const fs::path dialogue = wing() / "dialogue.md";
  write_file(dialogue, "");
  // A sparse file of kMaxFileBytes + 65535 bytes plus 40000 pairs of é (2 bytes) and € (3 bytes),
  // 200000 bytes in all. Even though the file exceeds the whole-read cap, the tail read still
  // succeeds.
  fs::resize_file(dialogue, support::kMaxFileBytes + 65535);
  std::string ending;
  for (int i = 0; i < 40000; ++i) ending += "\u00e9\u20ac";
  std::ofstream(dialogue, std::ios::binary | std::ios::app) << ending << std::flush;
  const auto tail = palace.dialogue_read(2000);
  ASSERT_TRUE(tail.has_value()) << tail.error().display();
  EXPECT_EQ(*tail, ending.substr(ending.size() - 2000));
  // A cut inside a character moves forward past it.
  EXPECT_EQ(palace.dialogue_read(1999).value_or("-"), ending.substr(ending.size() - 1998));

  // A byte that is no UTF-8 deep before the tail still fails the read.
  {
    std::fstream edit(dialogue, std::ios::binary | std::ios::in | std::ios::out);
    // Offset 70000 lies in the NUL-filled start, far before the tail, so a failure here shows the
    // block-wise scan checks every byte.
    edit.seekp(70000);
    edit.put('\xff');
  }
  ASSERT_FALSE(palace.dialogue_read(2000).has_value());

  // A file without end fails instead of being read for ever.
  fs::remove(dialogue);
  // /dev/zero never reaches an end, so the read must stop at the size limit and report it as an Io
  // error.
  fs::create_symlink("/dev/zero", dialogue);
  const auto endless = palace.dialogue_read(2000);
  ASSERT_FALSE(endless.has_value());
  EXPECT_EQ(endless.error().kind(), PalaceError::Kind::Io);
  EXPECT_EQ(endless.error().display(),
            "IO error: file is larger than the 64 MiB limit for memory files");
}

// identity_get returns both files verbatim, with whitespace kept, and treats a missing file as
// empty rather than an error.
TEST_F(PalaceTest, IdentityFiles) {
  const MemPalace palace = open();
  auto both = palace.identity_get();
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->identity, "");
  EXPECT_EQ(both->story, "");

  write_file(wing() / "identity/L0_identity.md", "  I am me.\n\n");
  both = palace.identity_get();
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->identity, "  I am me.\n\n");
  EXPECT_EQ(both->story, "");

  write_file(wing() / "identity/L1_story.md", "once");
  EXPECT_EQ(palace.identity_get()->story, "once");
}

TEST_F(PalaceTest, UnreadableIdentityFileFails) {
  const MemPalace palace = open();
  // A directory in place of the identity file fails the whole call. So does a story ending in a
  // truncated UTF-8 sequence, even though the identity file is then absent.
  fs::create_directories(wing() / "identity/L0_identity.md");
  EXPECT_FALSE(palace.identity_get().has_value());
  fs::remove(wing() / "identity/L0_identity.md");
  write_file(wing() / "identity/L1_story.md", "bad \xc3");
  EXPECT_FALSE(palace.identity_get().has_value());
}

class QueryTest : public PalaceTest {
 protected:
  // Writes a file directly into the wing's sessions directory, bypassing the palace.
  void session(const std::string& name, const std::string& content) {
    write_file(wing() / "sessions" / name, content);
  }
  // The .json file names in the order the listing yields them.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(wing() / "sessions")) {
      const std::string name = entry.path().filename().string();
      // Matches the rule the search is expected to use: the name ends in ".json" and is not
      // exactly ".json".
      if (name.ends_with(".json") && name != ".json") names.push_back(name);
    }
    return names;
  }
  // Opened during construction, after PalaceTest's members have already pointed HOME at the
  // temporary directory.
  MemPalace palace_ = open();
};

TEST_F(QueryTest, MatchesWithoutRegardToCase) {
  session("lower.json", "the quick brown fox");
  session("upper.json", "THE QUICK BROWN FOX");
  session("greek.json", "\u00c9T\u00c9 \u0130STANBUL");
  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // The cases cover ASCII folding in both directions, é against É, and U+0130, which lower-cases
  // fully to i plus a combining dot. A query must therefore use that two-character form to match.
  const Case cases[] = {
      {"QUICK", {"lower.json", "upper.json"}},
      {"quick", {"lower.json", "upper.json"}},
      {"qUiCk BrOwN", {"lower.json", "upper.json"}},
      {"\u00e9t\u00e9", {"greek.json"}},
      {"i\u0307stanbul", {"greek.json"}},  // full lower-casing of U+0130
      {"absent", {}},
  };
  for (const Case& c : cases) {
    auto found = palace_.query(c.query, 10);
    ASSERT_TRUE(found.has_value()) << c.query;
    std::vector<std::string> names;
    // Each result starts with the file name in brackets, cut out between the first byte and the
    // first ']'. The names are sorted because directory order is not fixed.
    for (const auto& entry : *found) names.push_back(entry.substr(1, entry.find(']') - 1));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.query;
  }
}

TEST_F(QueryTest, OnlyFilesWithTheJsonExtensionAreSearched) {
  // An uppercase extension, a suffix after .json, a bare ".json", a transcript and a name without
  // a dot are all ignored.
  for (const char* name : {"notes.JSON", "notes.json.bak", ".json", "x_transcript.md", "json"})
    session(name, "needle");
  EXPECT_TRUE(palace_.query("needle", 10).value().empty());
  session("a.b.json", "needle");
  // "..json" qualifies, since only the name's ending is checked and only the exact name ".json" is
  // excluded.
  session("..json", "needle");
  auto found = palace_.query("needle", 10).value();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"[..json]\nneedle", "[a.b.json]\nneedle"}));

  // The invalid byte in the file name appears as U+FFFD in the label, while the content still
  // matches OTHER case-insensitively.
  session("n\xff.json", "other");  // a name that is not UTF-8
  EXPECT_EQ(palace_.query("OTHER", 10).value(), std::vector<std::string>{"[n\ufffd.json]\nother"});
}

TEST_F(QueryTest, Snippets) {
  struct Case {
    std::string content;
    std::string snippet;
  };
  const std::string a200(200, 'a');
  // Bytes 200 and 201 (1-based) are the two halves of one character.
  const std::string split = std::string(199, 'b') + "\u00e9" + "tail";
  // Up to 200 bytes of content are kept; anything longer is cut at 200 and followed by an
  // ellipsis. In the split case a cut at 200 would halve é, so it moves back to 199 b. Content is
  // not parsed as JSON.
  const Case cases[] = {
      {a200, a200},
      {a200 + "z", a200 + "\u2026"},
      {split, std::string(199, 'b') + "\u2026"},
      {"short {\"k\": 1}", "short {\"k\": 1}"},
  };
  for (const Case& c : cases) {
    session("day1.json", c.content);
    // An empty query matches every searched file, so the single session file always yields one
    // result.
    const auto found = palace_.query("", 10).value();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "[day1.json]\n" + c.snippet);
  }
}

TEST_F(QueryTest, LimitKeepsTheFirstMatchesInListingOrder) {
  for (int i = 0; i < 12; ++i) session(fmt::format("s{}.json", i), fmt::format("entry {}", i));
  session("other.json", "nothing here");
  const auto order = listing();

  // Twelve files match the empty query along with other.json. The limit of 10 keeps the first ten
  // in directory listing order.
  const auto all = palace_.query("", 10).value();
  ASSERT_EQ(all.size(), 10u);
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_TRUE(all[i].starts_with("[" + order[i] + "]"));

  const auto two = palace_.query("ENTRY", 2).value();
  std::vector<std::string> expected;
  for (const auto& name : order)
    if (name != "other.json" && expected.size() < 2) expected.push_back(name);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(two[0].starts_with("[" + expected[0] + "]"));
  EXPECT_TRUE(two[1].starts_with("[" + expected[1] + "]"));

  // A limit of zero returns an empty list rather than an error.
  EXPECT_TRUE(palace_.query("entry", 0).value().empty());
}

TEST_F(QueryTest, UnreadableJsonFailsTheWholeSearch) {
  session("good.json", "needle");
  session("bad.json", "needle \xff");
  // Even with a limit of 0, the invalid UTF-8 in bad.json fails the whole search, so files are
  // read before the limit is applied.
  for (std::size_t limit : {0u, 10u}) {
    const auto found = palace_.query("needle", limit);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), PalaceError::Kind::Io);
  }
  fs::remove(wing() / "sessions/bad.json");
  // A directory whose name ends in .json is listed like a file, and failing to read it fails the
  // search.
  fs::create_directories(wing() / "sessions/dir.json");
  EXPECT_FALSE(palace_.query("needle", 10).has_value());

  fs::remove(wing() / "sessions/dir.json");
  session("huge.json", "");
  // One byte over the limit is enough to fail the whole search with the size message.
  fs::resize_file(wing() / "sessions/huge.json", support::kMaxFileBytes + 1);
  const auto huge = palace_.query("needle", 10);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().display(),
            "IO error: file is larger than the 64 MiB limit for memory files");
}

TEST_F(QueryTest, TranscriptsOnlyGiveNothingAndAMissingDirectoryFails) {
  // The transcript is a .md file under sessions, so it is never searched.
  ASSERT_TRUE(palace_.transcript_append("user", "needle").has_value());
  EXPECT_TRUE(palace_.query("needle", 10).value().empty());
  fs::remove_all(wing() / "sessions");
  const auto found = palace_.query("needle", 10);
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().display().starts_with("IO error: "));
}

}  // namespace
}  // namespace talvoren::memory
