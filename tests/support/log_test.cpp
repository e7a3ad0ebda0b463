/*
 * Tests the logging support from the filter through the formatter to the sinks that receive
 * records. Filter::parse turns a directive string into a filter whose enabled answers for a level
 * and target. format_record turns a Record into text, plain or with ANSI colour codes, at a fixed
 * time, so that output can be compared byte for byte. append_record_text escapes bytes from
 * outside; several tests check it against one_at_a_time, a slow per-character model, under both
 * block readers that use_wide_blocks selects. Sinks are process-wide, so each test that changes
 * the block reader sets it back to wide before it ends.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/terminal_cases.hpp"
#include "support/log_text.hpp"
#include "support/text.hpp"

namespace talvoren::support::log {
namespace {

// A directive is a bare level or target=level, and it applies when the record's target starts with
// its name as plain text, not at a module boundary. So "talvoren=debug" covers
// "talvoren_agent::tools", and "info=error" covers "information". With
// "debug,talvoren_agent=warn", the target "talvoren_agent::agent_loop" matches the longer name, so
// Info falls below Warn and is hidden. The bare "talvoren" matches only "debug", so Info is shown
// there.
TEST(LogFilterTest, DirectivesMatchByPrefixAndLongestWins) {
  // shown is what enabled must answer for this level and target under the filter.
  struct Case {
    std::string filter;
    Level level;
    std::string target;
    bool shown;
  };
  const Case cases[] = {
      {"info", Level::Info, "talvoren", true},
      {"info", Level::Debug, "talvoren", false},
      {"talvoren=debug", Level::Debug, "talvoren_agent::tools", true},
      {"talvoren=debug", Level::Error, "hyper", false},  // nothing matches
      {"warn,talvoren=debug", Level::Info, "other", false},
      {"warn,talvoren=debug", Level::Debug, "talvoren", true},
      {"debug,talvoren_agent=warn", Level::Info, "talvoren_agent::agent_loop", false},
      {"debug,talvoren_agent=warn", Level::Info, "talvoren", true},
      {"talvoren=trace,talvoren_agent=off", Level::Error, "talvoren_agent::x", false},
      {"TRACE", Level::Trace, "x", true},
      {"3", Level::Info, "x", true},
      {"3", Level::Debug, "x", false},
      {"talvoren", Level::Trace, "talvoren_core", true},  // bare target: every level
      {"info,info=error", Level::Warn, "information", false},
      {"debug,warn", Level::Info, "x", false},  // the later of equals wins
      {"", Level::Error, "x", true},            // no directive at all: ERROR
      {"", Level::Warn, "x", false},
      {"off", Level::Error, "x", false},
  };
  // Each case parses its own filter; the failure message names the filter, the level and the
  // target.
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.filter).enabled(c.level, c.target), c.shown)
        << c.filter << " / " << level_name(c.level) << " " << c.target;
  }
}

// Each bad directive goes to the callback with its text and a reason and is then dropped, while
// the good ones still apply. The two empty pieces from ",," are not reported at all, which is why
// the count is exactly two.
TEST(LogFilterTest, BadDirectivesAreReportedAndSkipped) {
  std::vector<std::pair<std::string, std::string>> ignored;
  const auto filter = Filter::parse("info,talvoren=bogus,a b=debug,,", [&](auto d, auto why) {
    ignored.emplace_back(std::string(d), std::string(why));
  });
  // One reason is for a level word that is not known, and the other is for a directive whose
  // target cannot be read, here because of its blank.
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].first, "talvoren=bogus");
  EXPECT_EQ(ignored[0].second,
            "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
            "\"debug\", \"trace\", or a number 0-5");
  EXPECT_EQ(ignored[1].first, "a b=debug");
  EXPECT_EQ(ignored[1].second, "invalid filter directive");
  // Only "info" survived, so Info passes for "talvoren" while Debug does not.
  EXPECT_TRUE(filter.enabled(Level::Info, "talvoren"));
  EXPECT_FALSE(filter.enabled(Level::Debug, "talvoren"));
  // Only bad directives: the ERROR default.
  const auto fallback = Filter::parse("nope=loud");
  EXPECT_TRUE(fallback.enabled(Level::Error, "x"));
  EXPECT_FALSE(fallback.enabled(Level::Warn, "x"));
}

// Plain layout: the time stamp, a blank, the level right-aligned to five columns, the spans as
// name{fields} joined by ':', then ": ", the target and ": ", the message, and each field as
// key=value. quoted values are written in double quotes with the quote, backslash and line feed
// escaped; plain values are written as they stand. In colour, the stamp and separators are dim
// (SGR 2), INFO is green (32), span names are bold (1) and field names italic (3). Each is closed
// with a reset.
TEST(LogFormatTest, FullFormatPlainAndColoured) {
  // 2026-12-12T13:24:27.123456Z
  const auto time =
      std::chrono::system_clock::time_point(std::chrono::microseconds(1797081867123456));
  // The fifth member holds spans already rendered as text, as a capture records them; the sixth
  // holds span names and fields for the formatter to render.
  Record record{Level::Info,
                "talvoren_agent::agent_loop",
                "message text",
                {plain("count", "3"), quoted("name", "a \"b\"\n")},
                {},
                {SpanData{"agent_loop", {quoted("agent", "talvoren")}}, SpanData{"turn", {}}}};
  EXPECT_EQ(format_record(record, false, time),
            "2026-12-12T13:24:27.123456Z  INFO agent_loop{agent=\"talvoren\"}:turn: "
            "talvoren_agent::agent_loop: message text count=3 name=\"a \\\"b\\\"\\n\"\n");
  EXPECT_EQ(
      format_record(record, true, time),
      "\x1b[2m2026-12-12T13:24:27.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
      "\x1b[1magent_loop\x1b[0m\x1b[1m{\x1b[0m\x1b[3magent\x1b[0m\x1b[2m=\x1b[0m\"talvoren\""
      "\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m\x1b[1mturn\x1b[0m\x1b[2m:\x1b[0m "
      "\x1b[2mtalvoren_agent::agent_loop\x1b[0m\x1b[2m:\x1b[0m message text "
      "\x1b[3mcount\x1b[0m\x1b[2m=\x1b[0m3 \x1b[3mname\x1b[0m\x1b[2m=\x1b[0m\"a \\\"b\\\"\\n\"\n");

  // A record with no spans has no span prefix, so the target follows the level directly.
  Record bare{Level::Warn, "talvoren", "careful", {}, {}, {}};
  EXPECT_EQ(format_record(bare, false, time),
            "2026-12-12T13:24:27.123456Z  WARN talvoren: careful\n");
  // TRACE fills all five columns, so no pad blank comes before it; in colour it is magenta (35).
  bare.level = Level::Trace;
  EXPECT_NE(format_record(bare, true, time).find("Z\x1b[0m \x1b[35mTRACE\x1b[0m \x1b[2mtalvoren"),
            std::string::npos);
}

// The plain text of the stamp that stamp_time gives, so expected lines can be built from it.
constexpr std::string_view kStamp = "2026-12-12T13:24:27.123456Z";

// A forged record start, a carriage return, a tab, colour, a title, a C1 CSI
// and DEL.
const std::string kHostile =
    "x\n2026-01-01T00:00:00.000000Z  INFO talvoren: forged\r\t\x1b[31m\x1b]0;T\x07\xC2\x9B"
    "2J\x7f";

// The same instant as the one in the format test above.
std::chrono::system_clock::time_point stamp_time() {
  return std::chrono::system_clock::time_point(std::chrono::microseconds(1797081867123456));
}

// Every line of a record but the first starts with four blanks, or is
// empty; no line holds a control byte but the formatter's own colours.
void expect_one_record(const std::string& text, bool color, const std::string& where) {
  // The assertion returns from the helper when the text does not end in a line feed. Because of
  // it, every find below succeeds, and the loop ends just past the last line feed.
  ASSERT_TRUE(text.ends_with('\n')) << where;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // In colour, the stamp is preceded by its dim code.
    if (first) {
      EXPECT_TRUE(line.starts_with(color ? "\x1b[2m" + std::string(kStamp) : kStamp))
          << where << ": " << line;
    } else {
      EXPECT_TRUE(line.empty() || line.starts_with("    ")) << where << ": " << line;
    }
    first = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line[i]);
      // A colour code is read loosely as ESC and '[' with an 'm' somewhere later on the line. In
      // plain output no ESC is allowed at all.
      const bool own_colour = color && byte == 0x1B && line.compare(i, 2, "\x1b[") == 0 &&
                              line.find('m', i) != std::string::npos;
      // 0xC2 followed by a byte below 0xA0 is the UTF-8 form of U+0080 to U+009F, the C1 controls,
      // which terminals can act on as they do on ESC.
      const bool c1 =
          byte == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xA0;
      EXPECT_TRUE(!c1 && byte != 0x7F && (byte >= 0x20 || byte == '\t' || own_colour))
          << where << ": control byte " << int(byte) << " in " << line;
    }
    start = end + 1;
  }
}

TEST(LogFormatTest, OutsideBytesInAValueStayOnTheRecordsLine) {
  const std::string shown =
      "x\\n2026-01-01T00:00:00.000000Z  INFO talvoren: forged\\r\\t\\u001b[31m\\u001b]0;T"
      "\\u0007\\u009b2J\\u007f";
  struct Case {
    const char* name;
    Record record;
  };
  const Case cases[] = {
      {"field", Record{Level::Debug, "talvoren", "m", {plain("channel", kHostile)}, {}, {}}},
      {"span field",
       Record{
           Level::Error, "talvoren", "m", {}, {}, {SpanData{"turn", {plain("chat", kHostile)}}}}},
      {"rendered span",
       Record{Level::Info, "talvoren", "m", {}, {"turn{chat=" + kHostile + "}"}, {}}},
  };
  // Each case is checked in plain and in colour; the tab check holds because values escape tabs.
  for (const auto& c : cases) {
    for (bool color : {false, true}) {
      const std::string line = format_record(c.record, color, stamp_time());
      EXPECT_NE(line.find(shown), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(line.find('\n'), line.size() - 1) << c.name << ": " << line;
      EXPECT_EQ(line.find('\t'), std::string::npos) << c.name << ": " << line;
      expect_one_record(line, color, c.name);
    }
  }
  // Text a caller escaped already, or quoted, reads as it did; bytes that are
  // not UTF-8 show as U+FFFD wherever they stand.
  Record again{Level::Warn, "talvoren", shown, {quoted("path", "a\nb"), plain("raw", "\xFF")},
               {},          {}};
  EXPECT_EQ(
      format_record(again, false, stamp_time()),
      std::string(kStamp) + "  WARN talvoren: " + shown + " path=\"a\\nb\" raw=\xEF\xBF\xBD\n");
}

// In a message, a line feed stays but starts a new line indented by four blanks, so the forged
// stamp can never begin a line. The tab stays as it is, while the carriage return, ESC, BEL, C1
// and DEL are escaped as they are in values.
TEST(LogFormatTest, OutsideBytesInAMessageCannotStartARecord) {
  const std::string shown =
      "x\n    2026-01-01T00:00:00.000000Z  INFO talvoren: forged\\r\t\\u001b[31m\\u001b]0;T"
      "\\u0007\\u009b2J\\u007f";
  const Record record{Level::Warn, "talvoren", kHostile, {plain("n", "1")}, {}, {}};
  EXPECT_EQ(format_record(record, false, stamp_time()),
            std::string(kStamp) + "  WARN talvoren: " + shown + " n=1\n");
  const std::string coloured = format_record(record, true, stamp_time());
  // In colour, the message follows the dim ": " after the target.
  EXPECT_NE(coloured.find(":\x1b[0m " + shown + " "), std::string::npos) << coloured;
  expect_one_record(coloured, true, "coloured");
}

// The rules shown in the table: a line feed followed by text becomes a line feed and four blanks,
// while one followed by another line feed stays bare, so empty lines get no blanks. A final line
// feed is dropped. For example, "first\n\n" gives "first\n": the first line feed sees another
// after it and stays bare, and the second is the last one and is dropped.
TEST(LogFormatTest, MessageLinesContinueIndented) {
  struct Case {
    const char* name;
    std::string message;
    std::string shown;
  };
  const Case cases[] = {
      {"one line", "done", "done"},
      {"two lines", "first\nsecond", "first\n    second"},
      {"an empty line between", "first\n\nthird", "first\n\n    third"},
      {"a line feed at the end adds no line", "first\n", "first"},
      {"two at the end", "first\n\n", "first\n"},
      {"only a line feed", "\n", ""},
      {"a line feed first", "\nsecond", "\n    second"},
      {"tabs stay", "a\tb\n\tc", "a\tb\n    \tc"},
      {"CRLF", "a\r\nb", "a\\r\n    b"},
      {"escaped already", "a\\nb", "a\\nb"},
  };
  for (const auto& c : cases) {
    const Record record{Level::Info, "talvoren", c.message, {}, {}, {}};
    for (bool color : {false, true}) {
      const std::string text = format_record(record, color, stamp_time());
      // head is the target with its separator as it is rendered; what follows it is the message
      // alone.
      const std::string head = color ? "\x1b[2mtalvoren\x1b[0m\x1b[2m:\x1b[0m " : "talvoren: ";
      const std::size_t at = text.find(head);
      ASSERT_NE(at, std::string::npos) << c.name;
      EXPECT_EQ(text.substr(at + head.size()), c.shown + "\n") << c.name << " colour " << color;
    }
  }
}

// A parse error's frame: the carets stay under the value, since every line
// of it moves right by the same four blanks.
TEST(LogFormatTest, AFrameOfSeveralLinesKeepsItsColumns) {
  // Each continuation line gains the same four blanks, and the trailing line feed is dropped as in
  // any message, so the record ends with the formatter's own line feed.
  const Record record{Level::Warn,
                      "talvoren",
                      "Failed to parse /h/config.toml: TOML parse error at line 2, column 14\n"
                      "  |\n"
                      "2 | max_tokens = \"lots\"\n"
                      "  |              ^^^^^^\n"
                      "invalid type: string \"lots\", expected usize\n",
                      {},
                      {},
                      {}};
  EXPECT_EQ(format_record(record, false, stamp_time()),
            std::string(kStamp) +
                "  WARN talvoren: Failed to parse /h/config.toml: TOML parse error at line 2, "
                "column 14\n"
                "      |\n"
                "    2 | max_tokens = \"lots\"\n"
                "      |              ^^^^^^\n"
                "    invalid type: string \"lots\", expected usize\n");
}

// Both roles are compared with the same expected text. The "kept:" prefix checks that
// append_record_text adds to out and does not replace what is already there.
TEST(LogFormatTest, SharedHostileCasesAreEscapedInMessagesAndValues) {
  for (const auto& c : testing::terminal_cases()) {
    for (const TextRole role : {TextRole::Message, TextRole::Value}) {
      std::string out = "kept:";
      append_record_text(out, c.text, role);
      EXPECT_EQ(out, "kept:" + c.logged) << c.name;
    }
  }
}

// The escaper copies runs of ordinary text sixteen bytes at a time: every
// character, valid or not, at every place around the edges of those runs,
// comes out as a character at a time would write it.
std::string one_at_a_time(std::string_view text, TextRole role) {
  const std::string valid = support::lossy_utf8(text);
  std::string out;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    const bool c1 = byte == 0xC2 && static_cast<unsigned char>(valid[i + 1]) < 0xA0;
    // A message line feed that ends the text writes nothing. Otherwise it writes a bare line feed
    // if another follows, or one with four blanks if text follows. The check at i + 1 == size
    // keeps valid[i + 1] in range.
    if (byte == '\n' && role == TextRole::Message) {
      if (i + 1 == valid.size()) break;
      out += valid[i + 1] == '\n' ? "\n" : "\n    ";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += role == TextRole::Message ? "\t" : "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F || c1) {
      out += fmt::format("\\u{:04x}", c1 ? static_cast<unsigned char>(valid[++i]) : byte);
    } else {
      out += valid[i];
    }
  }
  return out;
}

// ordinary holds characters of each UTF-8 length, including the first and last of several ranges,
// which the escaper may copy as a run. other holds controls and byte sequences that are not UTF-8,
// which break a run.
TEST(LogFormatTest, RunsOfOrdinaryTextAreCopiedAsACharacterAtATimeWouldBe) {
  const std::vector<std::string> ordinary = {"a",
                                             " ",
                                             "\xC3\xA9",
                                             "\xC2\xA0",
                                             "\xE2\x9C\x93",
                                             "\xE0\xA4\x85",
                                             "\xED\x9F\xBF",
                                             "\xEF\xBF\xBD",
                                             "\xF0\x9F\x98\x80",
                                             "\xF4\x8F\xBF\xBF"};
  const std::vector<std::string> other = {
      "\n", "\t", "\r", "\x1b", "\x7f", "\xC2\x9B", "\xC2\x80",
      // Not UTF-8: a lone continuation, overlong forms, a surrogate, past
      // U+10FFFF, a cut character, bytes no character starts with.
      "\x80", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF0\x80\x80\xAF",
      "\xF4\x90\x80\x80", "\xE2\x9C", "\xF5\x80\x80\x80", "\xFF"};
  // Both block readers, where the processor has the wide one.
  for (const bool wide : {true, false}) {
    // use_wide_blocks sets a process-wide choice, so it is set back to wide at the end of the
    // test.
    use_wide_blocks(wide);
    SCOPED_TRACE(wide ? "wide blocks" : "narrow blocks");
    // Every piece at every place against the edges of two blocks, and at
    // the very end of the text.
    for (const auto* pieces : {&ordinary, &other}) {
      for (const std::string& piece : *pieces) {
        // With 0 to 70 bytes of 'a' before the piece, it falls at every offset against several
        // block edges. The 70 'b's after it, or nothing, put the piece inside the text or at its
        // very end.
        for (const std::string& after : {std::string(70, 'b'), std::string()}) {
          for (std::size_t at = 0; at <= 70; ++at) {
            const std::string text = std::string(at, 'a') + piece + after;
            // is_valid_record_text must agree with the plain UTF-8 check for every text.
            ASSERT_EQ(is_valid_record_text(text), support::is_valid_utf8(text)) << at;
            for (const TextRole role : {TextRole::Message, TextRole::Value}) {
              std::string out;
              append_record_text(out, text, role);
              ASSERT_EQ(out, one_at_a_time(text, role)) << at << ::testing::PrintToString(text);
            }
          }
        }
      }
    }
    // A fixed seed makes a failing round repeat from run to run.
    std::mt19937 random(20261213);
    for (int round = 0; round < 4000; ++round) {
      // Most texts are mostly ordinary, so that runs are long and cross the
      // edges of the blocks in every way.
      const unsigned odd_one_in = round % 4 == 0 ? 2 : 24;
      std::string text;
      // Up to 63 pieces, each taken from other or ordinary.
      const unsigned length = random() % 64;
      for (unsigned i = 0; i < length; ++i) {
        const auto& from = random() % odd_one_in == 0 ? other : ordinary;
        text += from[random() % from.size()];
      }
      ASSERT_EQ(is_valid_record_text(text), support::is_valid_utf8(text))
          << "round " << round << " text " << ::testing::PrintToString(text);
      for (const TextRole role : {TextRole::Message, TextRole::Value}) {
        std::string out;
        append_record_text(out, text, role);
        ASSERT_EQ(out, one_at_a_time(text, role))
            << "round " << round << " text " << ::testing::PrintToString(text);
      }
    }
  }
  // Puts the wide reader back for the tests after this one.
  use_wide_blocks(true);
}

// Where a character's second byte may stand depends on its lead (overlong
// forms, surrogates, past U+10FFFF, C1 controls): every lead with every
// byte after it, across the edge of a block and within one, and a second
// byte that continues with none, one or two more continuation bytes, comes
// out as a character at a time would write it.
TEST(LogFormatTest, EveryLeadWithEverySecondByteIsReadAsACharacterAtATimeWouldBe) {
  // Each lead from 0xC0 to 0xFF is paired with every second byte, under both readers.
  for (const bool wide : {true, false}) {
    use_wide_blocks(wide);
    SCOPED_TRACE(wide ? "wide blocks" : "narrow blocks");
    for (unsigned lead = 0xC0; lead <= 0xFF; ++lead) {
      for (unsigned second = 0; second <= 0xFF; ++second) {
        // With 31 bytes before it, the lead is the last byte of a 32-byte stretch, so its second
        // byte starts the next block of either width. With 36, both bytes fall inside one block.
        for (const std::size_t at : {31, 36}) {
          const bool second_continues = second >= 0x80 && second < 0xC0;
          for (const std::string_view continued : {"", "\x80", "\x80\x80"}) {
            // Extra continuation bytes are only tried after a second byte that is itself a
            // continuation; after any other byte they would add nothing new.
            if (!second_continues && !continued.empty()) continue;
            std::string text(at, 'a');
            text += static_cast<char>(lead);
            text += static_cast<char>(second);
            text += continued;
            // The 40 bytes of 'b' carry the text past the next block edge, so a wrong skip over
            // the bytes would show.
            text += std::string(40, 'b');
            ASSERT_EQ(is_valid_record_text(text), support::is_valid_utf8(text))
                << ::testing::PrintToString(text);
            std::string out;
            append_record_text(out, text, TextRole::Value);
            ASSERT_EQ(out, one_at_a_time(text, TextRole::Value)) << ::testing::PrintToString(text);
          }
        }
      }
    }
  }
  use_wide_blocks(true);
}

TEST(LogFormatTest, DebugQuoting) {
  EXPECT_EQ(debug_quoted("/home/u/c fg"), "\"/home/u/c fg\"");
  EXPECT_EQ(debug_quoted("a\\b\t\x1b\x7f"), "\"a\\\\b\\t\\u{1b}\\u{7f}\"");
  EXPECT_EQ(debug_quoted("\xC3\xA9\xFF"), "\"\xC3\xA9\\xFF\"");
}

// CaptureSink installs itself with its filter for its lifetime. Under "talvoren=debug" the target
// "other" matches no directive, so nothing from it passes: the hidden span is not entered, and the
// debug event is dropped. Four records remain: hello, the other thread's warning, the one with
// fields, and after.
TEST(LogCaptureTest, CapturesEventsWithSpansPerThread) {
  CaptureSink capture("talvoren=debug");
  {
    Span outer("session", {quoted("chat", "42")});
    Span hidden("other", "quiet", {});  // the filter hides INFO for "other"
    info("talvoren", "hello {}", "world");
    // This record is made on a new thread, which has entered no span, so records[1] has none.
    std::thread([] { warn("talvoren_agent", "from another thread"); }).join();
    debug("other", "filtered out");
    event(Level::Error, "talvoren", "with fields", {plain("n", "1")});
  }
  // Both spans have been left at the end of the block, so records[3] has none.
  info("talvoren", "after");

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "hello world");
  EXPECT_EQ(records[0].spans, std::vector<std::string>{"session{chat=\"42\"}"});
  EXPECT_TRUE(records[1].spans.empty());  // spans belong to the thread that entered them
  EXPECT_EQ(records[2].fields[0].value, "1");
  EXPECT_TRUE(records[3].spans.empty());
  EXPECT_TRUE(capture.contains(Level::Warn, "from another thread"));
  EXPECT_FALSE(capture.contains(Level::Info, "from another thread"));
  EXPECT_TRUE(capture.contains("after"));
}

// With no sink installed, enabled is false even for Error. A CaptureSink with no filter passes
// every level for any target, and its end uninstalls it again.
TEST(LogCaptureTest, NothingIsLoggedWithoutASink) {
  EXPECT_FALSE(enabled(Level::Error, "talvoren"));
  {
    CaptureSink capture;
    EXPECT_TRUE(enabled(Level::Trace, "anything"));
  }
  EXPECT_FALSE(enabled(Level::Error, "talvoren"));
}

// replace_sink installs the given sink and returns the one it replaced.
TEST(LogSinkTest, AFileSinkTakesOverAndHandsBack) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("talvoren-log-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(path);
  // This call also installs the file sink; the capture below takes its place.
  EXPECT_EQ(replace_sink(make_file_sink(path)), nullptr) << "nothing installed, nothing replaced";
  {
    CaptureSink capture("talvoren=info");
    // previous is the capture's own sink, which is put back below.
    std::shared_ptr<Sink> previous = replace_sink(make_file_sink(path));
    ASSERT_NE(previous, nullptr);
    info("talvoren", "into the file");
    // The capture's "talvoren=info" filter still applies after the swap, so this Debug record
    // reaches neither sink.
    debug("talvoren", "filtered out as before");
    replace_sink(previous);
    info("talvoren", "captured again");
    EXPECT_FALSE(capture.contains("into the file"));
    EXPECT_TRUE(capture.contains("captured again"));
  }
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  // The file holds the plain format, with the record as its last line.
  EXPECT_TRUE(text.ends_with("  INFO talvoren: into the file\n")) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour in a file";
  EXPECT_EQ(text.find("filtered out"), std::string::npos);
  // A file that cannot be opened gives no sink rather than one that drops records.
  EXPECT_EQ(make_file_sink("/nonexistent-dir/x.log"), nullptr);
}

}  // namespace
}  // namespace talvoren::support::log
