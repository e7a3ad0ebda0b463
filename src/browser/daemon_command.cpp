/*
 * Builds the one-line JSON form of a daemon command by hand. ObjectWriter appends each present
 * field to a string that opens with a brace and is closed once by finish. to_json always writes id
 * and action, and writes each optional field only when it is set, in declaration order. A command
 * with nothing set therefore gives {"id":…,"action":…}. Keys and strings go through
 * append_json_string.
 */
#include "browser/daemon_command.hpp"

#include <fmt/format.h>

#include <chrono>

#include "support/json_string.hpp"

namespace talvoren::browser {
namespace {

using support::append_json_string;

class ObjectWriter {
 public:
  ObjectWriter() { out_ = "{"; }

  void text(std::string_view key, std::string_view value) {
    start(key);
    append_json_string(out_, value);
  }
  void text(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, std::string_view(*value));
  }
  void boolean(std::string_view key, const std::optional<bool>& value) {
    if (!value) return;
    start(key);
    out_ += *value ? "true" : "false";
  }
  template <typename Integer>
  void number(std::string_view key, const std::optional<Integer>& value) {
    if (!value) return;
    start(key);
    out_ += std::to_string(*value);
  }
  // Callable only on an rvalue writer, because it moves the text out.
  std::string finish() && {
    out_ += '}';
    return std::move(out_);
  }

 private:
  void start(std::string_view key) {
    // A size above 1 means a member follows the opening brace already, so a comma goes before this
    // one.
    if (out_.size() > 1) out_ += ',';
    append_json_string(out_, key);
    out_ += ':';
  }
  std::string out_;
};

}  // namespace

std::string make_command_id() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  const auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - seconds);
  // For example, 1.5 s after the epoch gives 1000 + 500 = 1500 and the id "t1500"; parts of a
  // millisecond are dropped.
  const std::int64_t millis = seconds.count() * 1000 + nanos.count() / 1000000;
  return fmt::format("t{}", millis);
}

DaemonCommand DaemonCommand::create(std::string action) {
  DaemonCommand command;
  command.id = make_command_id();
  command.action = std::move(action);
  return command;
}

std::string DaemonCommand::to_json() const {
  ObjectWriter writer;
  writer.text("id", std::string_view(id));
  writer.text("action", std::string_view(action));
  writer.text("url", url);
  writer.text("query", query);
  writer.text("macro_name", macro_name);
  writer.number("wait", wait);
  writer.text("selector", selector);
  writer.text("ref", ref);
  writer.text("text", text);
  writer.boolean("press_enter", press_enter);
  writer.boolean("headless", headless);
  writer.number("index", index);
  writer.text("direction", direction);
  writer.number("amount", amount);
  writer.boolean("interactive", interactive);
  writer.boolean("compact", compact);
  return std::move(writer).finish();
}

}  // namespace talvoren::browser
