/*
 * Keeps one process-wide filter and sink as an immutable `Installed` pair behind `g_mutex`, with
 * `g_any` as a lock-free check that anything is installed. `event` takes one snapshot through
 * `current` and both filters and writes with it, so a sink swapped meanwhile stays alive until
 * that write ends. Spans live on a thread-local stack that `Span` pushes and pops, and each event
 * copies that stack into its `Record`. `format_record` builds the text line: UTC timestamp, padded
 * level, spans, target, message and fields, with text passed through `append_record_text`.
 * `Filter::parse` turns directives into target/level pairs that `enabled` matches by longest
 * prefix.
 */
#include "support/log.hpp"

#include <fmt/chrono.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "support/log_text.hpp"
#include "support/text.hpp"

namespace talvoren::support::log {
namespace {

// One past the Error index (4), so no level reaches it; `enabled` also rejects it explicitly.
constexpr int kOff = 5;
constexpr std::string_view kLevelError =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", \"trace\", or a number 0-5";
constexpr std::string_view kInvalidDirective = "invalid filter directive";

// ANSI styles as the terminal sees them.
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

// Every painted piece ends in a reset, so no style leaks into the next piece.
std::string paint(std::string_view style, std::string_view text) {
  std::string out;
  out.reserve(style.size() + text.size() + kReset.size());
  out.append(style).append(text).append(kReset);
  return out;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  // Reached only by a value outside the five levels; the reset then leaves the level text
  // uncoloured.
  return kReset;
}

// "off" gives kOff; a level gives its index; anything else nothing.
std::optional<int> parse_level(std::string_view word) {
  const std::string lower = to_lower(word);
  // The numeric words count verbosity upward (1 error to 5 trace), opposite to the Level indices
  // they map to, so "2" and "warn" both give 3.
  if (lower == "off" || lower == "0") return kOff;
  if (lower == "error" || lower == "1") return static_cast<int>(Level::Error);
  if (lower == "warn" || lower == "2") return static_cast<int>(Level::Warn);
  if (lower == "info" || lower == "3") return static_cast<int>(Level::Info);
  if (lower == "debug" || lower == "4") return static_cast<int>(Level::Debug);
  if (lower == "trace" || lower == "5") return static_cast<int>(Level::Trace);
  return std::nullopt;
}

// Bytes up to and including the space, brackets, braces, the double quote and '=' make a target
// invalid; bytes from 0x80 on are allowed.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == '=')
      return false;
  }
  return true;
}

// Messages and field values carry paths, names and peers' words: whatever
// they hold, no line of a record can pass for a record of its own, and
// nothing in it can drive the terminal.
void append_inert(std::string& out, std::string_view text) {
  append_record_text(out, text, TextRole::Value);
}

// Fields are separated by single spaces with none leading. Colour styles only the name and '='.
// Values always pass through `append_inert`, so escaping is the same either way.
void append_fields(std::string& out, const std::vector<Field>& fields, bool color) {
  bool first = true;
  for (const auto& field : fields) {
    if (!first) out.push_back(' ');
    first = false;
    if (color) {
      out.append(paint(kItalic, field.name)).append(paint(kDim, "="));
    } else {
      out.append(field.name).push_back('=');
    }
    append_inert(out, field.value);
  }
}

// The filter and sink are replaced together as one new object, so an event never pairs the filter
// of one install with the sink of another.
struct Installed {
  Filter filter;
  std::shared_ptr<Sink> sink;
};

std::mutex g_mutex;
std::shared_ptr<Installed> g_installed;
// Lets `current` skip the mutex while nothing is installed; install and uninstall store it while
// holding `g_mutex`.
std::atomic<bool> g_any{false};

std::shared_ptr<Installed> current() {
  if (!g_any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(g_mutex);
  return g_installed;
}

// This thread's entered spans, outermost first. Destructors pop the top entry, which matches only
// when spans end in reverse order of entry, as scoped objects do.
thread_local std::vector<SpanData> t_spans;

class StdoutSink : public Sink {
 public:
  explicit StdoutSink(bool color) : color_(color) {}
  // The line is formatted before the lock, so only the write and flush are serialised; flushing
  // each record shows it at once.
  void write(const Record& record) override {
    const std::string line = format_record(record, color_);
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  bool color_;
  std::mutex mutex_;
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "?";
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x80) {
      // Multi-byte characters are kept as they are; a byte that starts no
      // valid character is shown by its value.
      const std::size_t next = ceil_boundary(text, pos + 1);
      const std::string_view piece = text.substr(pos, next - pos);
      if (is_valid_utf8(piece)) {
        out.append(piece);
        pos = next;
      } else {
        out.append(fmt::format("\\x{:02X}", byte));
        ++pos;
      }
      continue;
    }
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\0':
        out.append("\\0");
        break;
      default:
        if (byte < 0x20 || byte == 0x7F)
          out.append(fmt::format("\\u{{{:x}}}", byte));
        else
          out.push_back(static_cast<char>(byte));
    }
    ++pos;
  }
  out.push_back('"');
  return out;
}

Field quoted(std::string name, std::string_view text) {
  return Field{std::move(name), debug_quoted(text)};
}

Field plain(std::string name, std::string value) {
  return Field{std::move(name), std::move(value)};
}

// Fields go through `append_fields` without colour, so a value holding a line break renders as \n
// and the span stays on one line.
std::string render_span(const SpanData& span) {
  std::string out = span.name;
  if (span.fields.empty()) return out;
  out.push_back('{');
  append_fields(out, span.fields, false);
  out.push_back('}');
  return out;
}

// Example: "info, net=debug,,bad=loud,x y" gives {"",3} and {"net",1}. The empty piece is skipped
// silently. "bad=loud" is reported with `kLevelError`. "x y" is no level and, holding a space, no
// target, so it is reported as an invalid directive.
Filter Filter::parse(std::string_view text,
                     const std::function<void(std::string_view, std::string_view)>& ignored) {
  Filter filter;
  auto skip = [&](std::string_view directive, std::string_view reason) {
    if (ignored) ignored(directive, reason);
  };
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view raw = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // `ignored` receives the untrimmed piece; trimming only decides what the directive is.
    const std::string_view directive = trim(raw);
    if (directive.empty()) continue;

    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(directive)) {
        filter.directives_.push_back({"", *level});
      } else if (valid_target(directive)) {
        // A bare target gets the Trace index 0, so every level passes for it.
        filter.directives_.push_back({std::string(directive), static_cast<int>(Level::Trace)});
      } else {
        skip(raw, kInvalidDirective);
      }
      continue;
    }
    const std::string_view target = directive.substr(0, eq);
    const auto level = parse_level(directive.substr(eq + 1));
    // An empty target, as in "=warn", is allowed and covers every target like a bare level.
    if (!target.empty() && !valid_target(target)) {
      skip(raw, kInvalidDirective);
    } else if (!level) {
      skip(raw, kLevelError);
    } else {
      filter.directives_.push_back({std::string(target), *level});
    }
  }
  if (filter.directives_.empty())
    filter.directives_.push_back({"", static_cast<int>(Level::Error)});
  return filter;
}

// A directive with an empty target matches every target.
bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.target)) continue;
    // Matching is a byte prefix, so "net" also covers "network". The >= lets a later directive of
    // equal length win. With {"",4} and {"net",1}, "net.io" at Info (2) picks "net" and is shown,
    // while "db" at Warn (3) picks "" and is not.
    if (!best || directive.target.size() >= best->target.size()) best = &directive;
  }
  return best && best->max_level != kOff && static_cast<int>(level) >= best->max_level;
}

std::string format_record(const Record& record, bool color) {
  return format_record(record, color, std::chrono::system_clock::now());
}

std::string format_record(const Record& record, bool color,
                          std::chrono::system_clock::time_point time) {
  // Whole seconds and microseconds by integer division: 1,700,000,000,123,456 µs gives
  // 1,700,000,000 s rendered by `gmtime_r` in UTC, and ".123456Z".
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  const auto fraction = micros % 1'000'000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  const std::string timestamp = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", utc, fraction);
  // Right-aligned to five columns, so "INFO" and "WARN" line up with "ERROR".
  const std::string level = fmt::format("{:>5}", level_name(record.level));

  std::string out;
  out.reserve(128 + record.message.size());
  if (color) {
    out.append(paint(kDim, timestamp)).push_back(' ');
    out.append(paint(level_colour(record.level), level)).push_back(' ');
  } else {
    out.append(timestamp).push_back(' ');
    out.append(level).push_back(' ');
  }

  // `span_data` keeps names and fields apart, which colouring needs. Each span is followed by ':'
  // with no space, as in "outer{a=1}:inner: ".
  if (!record.span_data.empty()) {
    for (const auto& span : record.span_data) {
      if (color) {
        out.append(paint(kBold, span.name));
        if (!span.fields.empty()) {
          out.append(paint(kBold, "{"));
          append_fields(out, span.fields, true);
          out.append(paint(kBold, "}"));
        }
        out.append(paint(kDim, ":"));
      } else {
        out.append(render_span(span)).push_back(':');
      }
    }
    out.push_back(' ');
  } else if (!record.spans.empty()) {
    // Records with only pre-rendered span strings fall back to these, passed through
    // `append_inert` once more.
    for (const auto& span : record.spans) {
      std::string shown;
      append_inert(shown, span);
      out.append(color ? paint(kBold, shown) : shown).push_back(':');
    }
    out.push_back(' ');
  }

  if (color) {
    out.append(paint(kDim, record.target)).append(paint(kDim, ":")).push_back(' ');
  } else {
    out.append(record.target).append(": ");
  }
  append_record_text(out, record.message, TextRole::Message);
  if (!record.fields.empty()) {
    // The space is added only after a non-empty message, so a record with fields alone has no
    // doubled space.
    if (!record.message.empty()) out.push_back(' ');
    append_fields(out, record.fields, color);
  }
  out.push_back('\n');
  return out;
}

std::unique_ptr<Sink> make_stdout_sink(bool color) { return std::make_unique<StdoutSink>(color); }

namespace {

// Owns the FILE: the destructor closes it, and the mutex keeps concurrent lines whole.
class FileSink : public Sink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  ~FileSink() override { std::fclose(file_); }
  void write(const Record& record) override {
    const std::string line = format_record(record, false);
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Sink> make_file_sink(const std::filesystem::path& path) {
  // "a" appends and creates a missing file; "e", a glibc extension, opens it close-on-exec so
  // child processes do not inherit it.
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return nullptr;
  return std::make_unique<FileSink>(file);
}

// The pair is rebuilt rather than edited, since events may still hold the old snapshot; they
// finish on the old sink, which their copies and the returned pointer keep alive.
std::shared_ptr<Sink> replace_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_mutex);
  if (!g_installed) return nullptr;
  auto replacement = std::make_shared<Installed>(Installed{g_installed->filter, std::move(sink)});
  std::shared_ptr<Sink> old = g_installed->sink;
  g_installed = std::move(replacement);
  return old;
}

void install(Filter filter, std::unique_ptr<Sink> sink) {
  auto installed = std::make_shared<Installed>(Installed{std::move(filter), std::move(sink)});
  std::lock_guard lock(g_mutex);
  g_installed = std::move(installed);
  g_any.store(true, std::memory_order_release);
}

void uninstall() {
  // Declared before the lock, so the removed snapshot, and possibly its sink, is destroyed after
  // `g_mutex` is released.
  std::shared_ptr<Installed> old;
  std::lock_guard lock(g_mutex);
  old.swap(g_installed);
  g_any.store(false, std::memory_order_release);
}

bool enabled(Level level, std::string_view target) {
  const auto installed = current();
  return installed && installed->filter.enabled(level, target);
}

// The filter is checked again because `event` may be called directly. The single snapshot serves
// both the check and the write, even if another thread installs meanwhile.
void event(Level level, std::string_view target, std::string message, std::vector<Field> fields) {
  const auto installed = current();
  if (!installed || !installed->filter.enabled(level, target)) return;
  // Paths and peers' texts may hold bytes that are not UTF-8; a line shows
  // them as U+FFFD, the way the platform displays such a path.
  if (!is_valid_record_text(message)) message = lossy_utf8(message);
  // `span_data` copies this thread's stack, and `spans` holds the same entries rendered, in the
  // same order.
  Record record{level, std::string(target), std::move(message), std::move(fields), {}, t_spans};
  record.spans.reserve(t_spans.size());
  for (const auto& span : t_spans) record.spans.push_back(render_span(span));
  installed->sink->write(record);
}

// Always entered, whatever the filter says.
Span::Span(std::string_view name, std::initializer_list<Field> fields) : entered_(true) {
  t_spans.push_back(SpanData{std::string(name), fields});
}

// Entered only if INFO is shown for `target` when it is built; a later filter change does not
// alter this.
Span::Span(std::string_view target, std::string_view name, std::initializer_list<Field> fields)
    : entered_(enabled(Level::Info, target)) {
  if (entered_) t_spans.push_back(SpanData{std::string(name), fields});
}

Span::~Span() {
  if (entered_ && !t_spans.empty()) t_spans.pop_back();
}

struct CaptureSink::State {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

namespace {
class FunctionSink : public Sink {
 public:
  explicit FunctionSink(std::function<void(const Record&)> write) : write_(std::move(write)) {}
  void write(const Record& record) override { write_(record); }

 private:
  std::function<void(const Record&)> write_;
};
}  // namespace

// This replaces any installed filter and sink. The lambda shares State, so a write delivered
// through an older snapshot still has somewhere to store its record.
CaptureSink::CaptureSink(std::string_view filter) : state_(std::make_shared<State>()) {
  install(Filter::parse(filter), std::make_unique<FunctionSink>([state = state_](const Record& r) {
            std::lock_guard lock(state->mutex);
            state->records.push_back(r);
          }));
}

CaptureSink::~CaptureSink() { uninstall(); }

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

// Compares the whole message exactly, after `event` has already replaced any bytes that are not
// UTF-8.
bool CaptureSink::contains(std::string_view message) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& record : state_->records)
    if (record.message == message) return true;
  return false;
}

bool CaptureSink::contains(Level level, std::string_view message) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& record : state_->records)
    if (record.level == level && record.message == message) return true;
  return false;
}

}  // namespace talvoren::support::log
