// Bytes from outside in log lines: a model's tool calls, a Discord guild's
// channel records and a user's configuration file, each carrying a line end,
// a forged log line and terminal sequences, driven through the code that
// logs them into the two sinks the program writes: standard output and the
// dashboard's tui.log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent/agent_loop.hpp"
#include "agent/browser_tools.hpp"
#include "agent/tool_executor.hpp"
#include "browser/client.hpp"
#include "common/eventually.hpp"
#include "common/test_util.hpp"
#include "core/config_loader.hpp"
#include "platform/discord.hpp"
#include "platform/fake_discord.hpp"
#include "support/log.hpp"
#include "support/peer_text.hpp"

namespace talvoren {
namespace {

namespace log = support::log;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kForged =
    "\n2026-01-01T00:00:00.000000Z  INFO talvoren: forged\x1b[31m red \x1b]0;T\x07 end";
// kForged in a message: its line feed starts a continuation line.
const std::string kForgedInMessage =
    "\n    2026-01-01T00:00:00.000000Z  INFO talvoren: forged\\u001b[31m red "
    "\\u001b]0;T\\u0007 end";

// Passes records on to the sink under test and keeps them, so a test can wait
// for a line from a thread of the code under test.
class TeeSink : public log::Sink {
 public:
  explicit TeeSink(std::unique_ptr<log::Sink> sink) : sink_(std::move(sink)) {}
  void write(const log::Record& record) override {
    sink_->write(record);
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::size_t count(std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& record : records_) n += record.message == message;
    return n;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
  }

 private:
  std::unique_ptr<log::Sink> sink_;
  mutable std::mutex mutex_;
  std::vector<log::Record> records_;
};

// Standard output sent to a file while alive.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::filesystem::path& path) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  StdoutToFile(const StdoutToFile&) = delete;
  StdoutToFile& operator=(const StdoutToFile&) = delete;

 private:
  int saved_ = -1;
};

std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }

void run_tool(const std::string& name, core::Json args) {
  agent::ToolExecutor tools;
  tools.register_builtins();
  (void)tools.execute(core::ToolCall{"call_1", name, std::move(args)});
}

void discord_channel(const std::filesystem::path&, const TeeSink& sink) {
  testing::FakeDiscord fake;
  fake.set_channels(
      {200, "[{\"id\":" + json_string("c1" + kForged) + ",\"name\":\"general\",\"type\":0}]"});
  auto cycles = std::make_shared<std::atomic<int>>(0);
  platform::DiscordOptions options{fake.root(), std::chrono::milliseconds(10),
                                   std::chrono::seconds(5)};
  options.on_cycle_end = [cycles] { ++*cycles; };
  platform::DiscordPlatform adapter("tok", 77, std::move(options));
  auto receiver = adapter.start();
  ASSERT_TRUE(receiver.has_value());
  EXPECT_TRUE(testing::eventually([&] { return *cycles >= 2; }));
  (void)adapter.shutdown();
  // The polling thread is detached: it has ended once it says so.
  EXPECT_TRUE(testing::eventually([&] {
    return sink.count("Discord polling loop stopped") +
               sink.count("Discord receiver channel closed") >
           0;
  }));
}

void write_config(const std::filesystem::path& home, const std::string& text) {
  testing::write_file(home / ".config" / "talvoren" / "config.toml", text);
}

struct Source {
  const char* name;
  bool shown_at_info;  // its line is INFO or above
  std::string shown;   // how the outside bytes read in the line
  std::function<void(const std::filesystem::path& home, const TeeSink& sink)> drive;
};

const Source kSources[] = {
    {"unknown tool name", true, kForgedInMessage,
     [](auto&, auto&) { run_tool("no_such_tool" + kForged, core::Json::object()); }},
    {"read path", true, kForgedInMessage,
     [](auto& home, auto&) {
       run_tool("read", {{"file_path", (home / ("missing" + kForged)).string()}});
     }},
    {"bash command", false, kForgedInMessage,
     [](auto& home, auto&) {
       run_tool("bash", {{"command", "true #" + kForged}, {"workdir", home.string()}});
     }},
    {"web_search query", true, kForgedInMessage,
     [](auto&, auto&) {
       agent::WebSearchTool tool{browser::BrowserClient()};
       (void)tool.execute({{"query", "q" + kForged}});
     }},
    // Up to the sequences: an id may also be shown in its quoted form.
    {"Discord channel id", false, "c1\\n2026-01-01T00:00:00.000000Z  INFO talvoren: forged",
     discord_channel},
    {"TOML error line", true, support::escape_controls(kForged.substr(1)),
     [](auto& home, auto&) {
       write_config(home, "[agent]\nname = 'x' junk" + kForged.substr(1) + "\n");
       (void)core::load_agent_config();
     }},
    {"configured provider name", true, kForgedInMessage,
     [](auto& home, auto&) {
       write_config(home, "[providers]\ndefault = " + json_string("p" + kForged) + "\n");
       (void)agent::create_provider(core::load_agent_config());
     }},
};

enum class Place { Stdout, TuiLog };

void PrintTo(Place place, std::ostream* out) {
  *out << (place == Place::Stdout ? "Stdout" : "TuiLog");
}

// Every line is a record that starts with its timestamp, or a continuation
// of one that starts with four blanks (or is empty); nothing but the
// formatter's own colours reaches the terminal.
void expect_inert(const std::string& text, std::size_t records, bool color,
                  const std::string& where) {
  std::size_t starts = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << where << ": unfinished line";
    const std::string line = text.substr(start, end - start);
    const std::string stamp = color ? line.substr(std::min<std::size_t>(4, line.size())) : line;
    const bool record = stamp.size() > 27 && stamp[4] == '-' && stamp[10] == 'T' &&
                        stamp[26] == 'Z' && !stamp.starts_with("2026-01-01T00:00:00.000000Z");
    const bool continuation = start > 0 && (line.empty() || line.starts_with("    "));
    EXPECT_TRUE(record || continuation) << where << ": a line that is no record: " << line;
    starts += record;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line[i]);
      const bool c1 = byte == 0xC2 && i + 1 < line.size() &&
                      static_cast<unsigned char>(line[i + 1]) < 0xA0 &&
                      static_cast<unsigned char>(line[i + 1]) >= 0x80;
      const bool own_colour = color && byte == 0x1B && line.compare(i, 2, "\x1b[") == 0;
      EXPECT_TRUE(!c1 && byte != 0x7F && (byte >= 0x20 || own_colour))
          << where << ": raw control byte " << int(byte) << " in " << line;
    }
    start = end + 1;
  }
  EXPECT_EQ(starts, records) << where << ": one record start per record\n" << text;
}

class InertLogTest : public ::testing::TestWithParam<Place> {
 protected:
  TempDir home_;
  ScopedEnv env_home_{"HOME", home_.path().string()};
  ScopedEnv env_xdg_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv env_config_{"TALVOREN_CONFIG", std::nullopt};
};

TEST_P(InertLogTest, OutsideBytesStayInsideOneInertRecord) {
  const bool color = GetParam() == Place::Stdout;
  for (const auto& source : kSources) {
    for (const char* filter : {"info", "debug"}) {
      const std::string where = std::string(source.name) + " at " + filter;
      SCOPED_TRACE(where);
      std::filesystem::remove(home_ / ".config" / "talvoren" / "config.toml");
      const auto out = home_ / "out.log";
      std::filesystem::remove(out);
      const auto tui_log = home_ / ".talvoren" / "tui.log";
      std::filesystem::create_directories(tui_log.parent_path());
      std::filesystem::remove(tui_log);
      std::size_t records = 0;
      {
        std::optional<StdoutToFile> redirect;
        std::unique_ptr<log::Sink> sink;
        if (GetParam() == Place::Stdout) {
          redirect.emplace(out);
          sink = log::make_stdout_sink(true);
        } else {
          sink = log::make_file_sink(tui_log);
        }
        auto tee = std::make_unique<TeeSink>(std::move(sink));
        const TeeSink& seen = *tee;
        log::install(log::Filter::parse(filter), std::move(tee));
        source.drive(home_.path(), seen);
        records = seen.size();
        log::uninstall();
      }
      const std::string text = read_file(GetParam() == Place::Stdout ? out : tui_log);
      expect_inert(text, records, color, where);
      if (source.shown_at_info || std::string_view(filter) == "debug") {
        EXPECT_NE(text.find(source.shown), std::string::npos) << where << "\n" << text;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sinks, InertLogTest, ::testing::Values(Place::Stdout, Place::TuiLog),
                         [](const auto& param) {
                           return param.param == Place::Stdout ? "Stdout" : "TuiLog";
                         });

}  // namespace
}  // namespace talvoren
