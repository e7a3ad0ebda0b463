// Structured logging: levelled events with a target, spans with fields, a
// directive filter and the full text format. Safe to call from any thread;
// spans are per thread.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::support::log {

enum class Level { Trace, Debug, Info, Warn, Error };

std::string_view level_name(Level level);  // "TRACE" .. "ERROR"

// A field as it is shown: `name=value`. Text values are shown in their debug
// (quoted) form, as `quoted(...)` makes them.
struct Field {
  std::string name;
  std::string value;
};
Field quoted(std::string name, std::string_view text);  // name="text" with escapes
Field plain(std::string name, std::string value);       // name=value as given

// `text` in double quotes with quotes, backslashes and control characters
// escaped, as debug output shows a string or a path.
std::string debug_quoted(std::string_view text);

// A span as it encloses an event: its name and fields.
struct SpanData {
  std::string name;
  std::vector<Field> fields;
};
// "name{a=1 b=2}", or "name" when it has no fields.
std::string render_span(const SpanData& span);

// One event as it reaches a sink, with the spans that enclose it (outermost
// first) already rendered as `name{field=value ...}`.
struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::vector<std::string> spans;
  std::vector<SpanData> span_data;  // the same spans, unrendered (for colour)
};

// The directive filter: "level" or "target=level", comma-separated. A
// directive's target covers every event target that begins with it; the
// longest matching directive wins (the later one among equals); an event that
// no directive matches is not shown. A bare word that is not a level names a
// target at every level. A filter left without any directive shows ERROR.
class Filter {
 public:
  // Unparseable directives are skipped; for each one, `ignored` receives
  // (directive, reason).
  static Filter parse(std::string_view text,
                      const std::function<void(std::string_view, std::string_view)>& ignored = {});
  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: any target
    int max_level;       // index of the most verbose level shown; 5: off
  };
  std::vector<Directive> directives_;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Writes the full text format to standard output, with or without colour.
std::unique_ptr<Sink> make_stdout_sink(bool color);
// Renders one record in the full text format (timestamp first, now or `time`),
// ending in a newline. The message and every field value are written as
// `append_record_text` writes them for their role: a line feed in the
// message starts an indented continuation line, one in a value is escaped,
// and so a record's first line is the only one that starts at column 0.
std::string format_record(const Record& record, bool color);
std::string format_record(const Record& record, bool color,
                          std::chrono::system_clock::time_point time);

// Appends the full text format, without colour, to the file at `path`
// (created when missing). Null when the file cannot be opened.
std::unique_ptr<Sink> make_file_sink(const std::filesystem::path& path);

// Installs the process-wide filter and sink. Until installed, nothing is logged.
void install(Filter filter, std::unique_ptr<Sink> sink);
// Puts `sink` in place of the installed one, keeping the filter, and returns
// the one it replaced (null when nothing was installed, and then installs
// nothing). Events already being written finish on the replaced sink.
std::shared_ptr<Sink> replace_sink(std::shared_ptr<Sink> sink);
// Removes the installed sink (tests).
void uninstall();

bool enabled(Level level, std::string_view target);
// Bytes of `message` that are not UTF-8 are shown as U+FFFD.
void event(Level level, std::string_view target, std::string message,
           std::vector<Field> fields = {});

template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Trace, target))
    event(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug, target))
    event(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info, target))
    event(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn, target))
    event(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error, target))
    event(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

// A span entered on this thread for the object's lifetime; every event logged
// on this thread meanwhile shows it. Spans are all at INFO: one given a target
// is only recorded when the filter shows INFO for that target.
class Span {
 public:
  Span(std::string_view name, std::initializer_list<Field> fields);
  Span(std::string_view target, std::string_view name, std::initializer_list<Field> fields);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool entered_ = false;
};

// Collects records in memory while alive and installed (tests). Installs itself
// with the given filter and restores "no sink" when destroyed.
class CaptureSink {
 public:
  explicit CaptureSink(std::string_view filter = "trace");
  ~CaptureSink();
  std::vector<Record> records() const;
  // True when some record's message equals `message` (and its level, when given).
  bool contains(std::string_view message) const;
  bool contains(Level level, std::string_view message) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace talvoren::support::log
