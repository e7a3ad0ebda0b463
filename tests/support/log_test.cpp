#include "support/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace talvoren::support::log {
namespace {

TEST(LogFilterTest, DirectivesMatchByPrefixAndLongestWins) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.filter).enabled(c.level, c.target), c.shown)
        << c.filter << " / " << level_name(c.level) << " " << c.target;
  }
}

TEST(LogFilterTest, BadDirectivesAreReportedAndSkipped) {
  std::vector<std::pair<std::string, std::string>> ignored;
  const auto filter = Filter::parse("info,talvoren=bogus,a b=debug,,", [&](auto d, auto why) {
    ignored.emplace_back(std::string(d), std::string(why));
  });
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].first, "talvoren=bogus");
  EXPECT_EQ(ignored[0].second,
            "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
            "\"debug\", \"trace\", or a number 0-5");
  EXPECT_EQ(ignored[1].first, "a b=debug");
  EXPECT_EQ(ignored[1].second, "invalid filter directive");
  EXPECT_TRUE(filter.enabled(Level::Info, "talvoren"));
  EXPECT_FALSE(filter.enabled(Level::Debug, "talvoren"));
  // Only bad directives: the ERROR default.
  const auto fallback = Filter::parse("nope=loud");
  EXPECT_TRUE(fallback.enabled(Level::Error, "x"));
  EXPECT_FALSE(fallback.enabled(Level::Warn, "x"));
}

TEST(LogFormatTest, FullFormatPlainAndColoured) {
  // 2026-12-12T13:24:27.123456Z
  const auto time =
      std::chrono::system_clock::time_point(std::chrono::microseconds(1797081867123456));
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

  Record bare{Level::Warn, "talvoren", "careful", {}, {}, {}};
  EXPECT_EQ(format_record(bare, false, time),
            "2026-12-12T13:24:27.123456Z  WARN talvoren: careful\n");
  bare.level = Level::Trace;
  EXPECT_NE(format_record(bare, true, time).find("Z\x1b[0m \x1b[35mTRACE\x1b[0m \x1b[2mtalvoren"),
            std::string::npos);
}

TEST(LogFormatTest, OutsideBytesAreWrittenEscapedOnOneLine) {
  const auto time =
      std::chrono::system_clock::time_point(std::chrono::microseconds(1797081867123456));
  const std::string hostile =
      "x\n2026-01-01T00:00:00.000000Z  INFO talvoren: forged\r\t\x1b[31m\x1b]0;T\x07\xC2\x9B"
      "2J\x7f";
  const std::string shown =
      "x\\n2026-01-01T00:00:00.000000Z  INFO talvoren: forged\\r\\t\\u001b[31m\\u001b]0;T"
      "\\u0007\\u009b2J\\u007f";
  struct Case {
    const char* name;
    Record record;
  };
  const Case cases[] = {
      {"message", Record{Level::Warn, "talvoren", hostile, {}, {}, {}}},
      {"field", Record{Level::Debug, "talvoren", "m", {plain("channel", hostile)}, {}, {}}},
      {"span field",
       Record{Level::Error, "talvoren", "m", {}, {}, {SpanData{"turn", {plain("chat", hostile)}}}}},
      {"rendered span",
       Record{Level::Info, "talvoren", "m", {}, {"turn{chat=" + hostile + "}"}, {}}},
  };
  for (const auto& c : cases) {
    for (bool color : {false, true}) {
      const std::string line = format_record(c.record, color, time);
      EXPECT_NE(line.find(shown), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(line.find('\n'), line.size() - 1) << c.name << ": " << line;
      for (char byte : {'\r', '\t', '\x07', '\x7f'})
        EXPECT_EQ(line.find(byte), std::string::npos) << c.name << ": " << int(byte);
      EXPECT_EQ(line.find("\xC2\x9B"), std::string::npos) << c.name;
      EXPECT_EQ(line.find("\x1b]"), std::string::npos) << c.name;
      if (!color) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << c.name << ": " << line;
      }
    }
  }
  // Text a caller escaped already, or quoted, reads as it did; bytes that are
  // not UTF-8 show as U+FFFD wherever they stand.
  Record again{Level::Warn, "talvoren", shown, {quoted("path", "a\nb"), plain("raw", "\xFF")},
               {},          {}};
  EXPECT_EQ(format_record(again, false, time), "2026-12-12T13:24:27.123456Z  WARN talvoren: " +
                                                   shown + " path=\"a\\nb\" raw=\xEF\xBF\xBD\n");
}

TEST(LogFormatTest, DebugQuoting) {
  EXPECT_EQ(debug_quoted("/home/u/c fg"), "\"/home/u/c fg\"");
  EXPECT_EQ(debug_quoted("a\\b\t\x1b\x7f"), "\"a\\\\b\\t\\u{1b}\\u{7f}\"");
  EXPECT_EQ(debug_quoted("\xC3\xA9\xFF"), "\"\xC3\xA9\\xFF\"");
}

TEST(LogCaptureTest, CapturesEventsWithSpansPerThread) {
  CaptureSink capture("talvoren=debug");
  {
    Span outer("session", {quoted("chat", "42")});
    Span hidden("other", "quiet", {});  // the filter hides INFO for "other"
    info("talvoren", "hello {}", "world");
    std::thread([] { warn("talvoren_agent", "from another thread"); }).join();
    debug("other", "filtered out");
    event(Level::Error, "talvoren", "with fields", {plain("n", "1")});
  }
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

TEST(LogCaptureTest, NothingIsLoggedWithoutASink) {
  EXPECT_FALSE(enabled(Level::Error, "talvoren"));
  {
    CaptureSink capture;
    EXPECT_TRUE(enabled(Level::Trace, "anything"));
  }
  EXPECT_FALSE(enabled(Level::Error, "talvoren"));
}

TEST(LogSinkTest, AFileSinkTakesOverAndHandsBack) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("talvoren-log-" + std::to_string(::getpid()) + ".log");
  std::filesystem::remove(path);
  EXPECT_EQ(replace_sink(make_file_sink(path)), nullptr) << "nothing installed, nothing replaced";
  {
    CaptureSink capture("talvoren=info");
    std::shared_ptr<Sink> previous = replace_sink(make_file_sink(path));
    ASSERT_NE(previous, nullptr);
    info("talvoren", "into the file");
    debug("talvoren", "filtered out as before");
    replace_sink(previous);
    info("talvoren", "captured again");
    EXPECT_FALSE(capture.contains("into the file"));
    EXPECT_TRUE(capture.contains("captured again"));
  }
  std::ifstream file(path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  EXPECT_TRUE(text.ends_with("  INFO talvoren: into the file\n")) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no colour in a file";
  EXPECT_EQ(text.find("filtered out"), std::string::npos);
  EXPECT_EQ(make_file_sink("/nonexistent-dir/x.log"), nullptr);
}

}  // namespace
}  // namespace talvoren::support::log
