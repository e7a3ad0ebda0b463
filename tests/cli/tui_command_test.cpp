// The `tui` command: the agent thread's events from a scripted agent, and
// the real binary's dashboard in a tmux pane against a loopback chat service.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/cmd_tui.hpp"
#include "cli/run_home.hpp"
#include "common/fake_chat_service.hpp"
#include "common/test_util.hpp"
#include "common/tmux_server.hpp"

namespace talvoren {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_file;
using testing::TempDir;
using testing::tmux_available;
using testing::TmuxServer;

// Holds whoever passes it while held; tests wait until someone is held.
class Gate {
 public:
  // Marks the gate held; later calls to pass wait until release, their limit or their give_up.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  // The flag is cleared under the lock and the notify comes after it, waking every passer and any
  // wait_for_held caller.
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits while held, at most `limit`, or until `give_up` says so.
  template <typename GiveUp>
  void pass(std::chrono::milliseconds limit, GiveUp&& give_up) {
    // waiting_ counts callers inside pass, and the notify lets wait_for_held see the new one. The
    // predicate is true at once on an open gate, so unheld callers go straight through. give_up is
    // only rechecked on a wake-up or at the limit, so after limit the caller proceeds even if
    // still held.
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(lock, limit, [&] { return !held_ || give_up(); });
    --waiting_;
  }
  // True once any caller is inside pass, whether or not the gate is held; false after 10 s with no
  // one there. Tests call hold first, so a waiter then means a held turn.
  bool wait_for_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

// A scripted agent: answers "echo: <line>", fails the line "fail", fails
// its session start when told to, and holds its turns at the gate.
class ScriptedAgent : public agent::AgentSession {
 public:
  ScriptedAgent(Gate& gate, bool fail_init) : gate_(gate), fail_init_(fail_init) {}
  std::expected<void, core::AgentError> init_session() override {
    // Only an agent built with fail_init fails its session start, with a provider error.
    if (fail_init_) return std::unexpected(core::AgentError::provider("down"));
    return {};
  }
  std::expected<std::string, core::AgentError> session_turn(const std::string& text) override {
    // Every turn passes the gate first, waiting up to 20 s while held, and never gives up early.
    gate_.pass(20s, [] { return false; });
    // Checked after the gate, so a "fail" line also waits while held.
    if (text == "fail") return std::unexpected(core::AgentError::provider("boom"));
    return "echo: " + text;
  }

 private:
  Gate& gate_;
  bool fail_init_;
};

// Events as short texts, for comparing whole sequences.
std::string describe(const tui::TuiEvent& event) {
  if (const auto* status = std::get_if<tui::Status>(&event)) return "Status " + status->text;
  if (const auto* out = std::get_if<tui::AgentOutput>(&event)) return "Output " + out->text;
  // Any event that is neither Status nor AgentOutput is read as Stats.
  const auto& stats = std::get<tui::Stats>(event);
  // For example, Stats{"openai", "gpt-test", 0, 4096, 0} gives "Stats openai gpt-test 0 4096 0",
  // the value of kStats.
  return fmt::format("Stats {} {} {} {} {}", stats.provider, stats.model, stats.tokens_used,
                     stats.token_limit, stats.message_count);
}

class TuiAgentTaskTest : public ::testing::Test {
 protected:
  // The gate opens first so a held turn can finish, then dropping the line sender closes the
  // task's input so it ends. Joining before those two steps would wait on a blocked turn or an
  // open channel.
  ~TuiAgentTaskTest() override {
    gate_.release();
    lines_tx_.reset();
    if (task_.joinable()) task_.join();
  }

  void start(bool fail_init = false, std::shared_ptr<cli::AgentTaskControl> control =
                                         std::make_shared<cli::AgentTaskControl>()) {
    // The task owns the agent, the event sender and the line receiver. The fixture keeps the line
    // sender and the event receiver to drive and watch it.
    task_ = std::thread(cli::tui_agent_task, std::make_unique<ScriptedAgent>(gate_, fail_init),
                        tui::Stats{"openai", "gpt-test", 0, 4096, 0}, std::move(events_tx_),
                        std::move(lines_rx_), std::move(control));
  }
  std::vector<std::string> next_events(std::size_t count) {
    std::vector<std::string> got;
    while (got.size() < count) {
      // Stops early on a 10 s timeout or a closed channel, so the returned vector is shorter and
      // the comparison shows what did arrive.
      auto [state, event] = events_rx_.recv_for(10s);
      if (state != support::RecvStatus::Item) break;
      got.push_back(describe(*event));
    }
    return got;
  }

  Gate gate_;
  // Empty until SetUp makes the channels, which happens before any test body calls start.
  support::Sender<std::string> lines_tx_{nullptr};
  support::Receiver<std::string> lines_rx_{nullptr};
  support::Sender<tui::TuiEvent> events_tx_{nullptr};
  support::Receiver<tui::TuiEvent> events_rx_{nullptr};
  std::thread task_;

  void SetUp() override {
    std::tie(lines_tx_, lines_rx_) = support::make_channel<std::string>(256);
    std::tie(events_tx_, events_rx_) = support::make_channel<tui::TuiEvent>(256);
  }
};

// Every Stats event in these tests carries the values passed in start, unchanged by the turns.
const std::string kStats = "Stats openai gpt-test 0 4096 0";

TEST_F(TuiAgentTaskTest, EventSequences) {
  start();
  // Start-up sends two statuses and then the stats; each answered line then sends PROCESSING, the
  // stats and the output.
  EXPECT_EQ(next_events(3),
            (std::vector<std::string>{"Status INITIALISING...", "Status AGENT READY", kStats}));
  lines_tx_.send("hello");
  EXPECT_EQ(next_events(3),
            (std::vector<std::string>{"Status PROCESSING...", kStats, "Output echo: hello"}));
  lines_tx_.send("fail");
  // A failed turn reports its error as a status, with no stats or output.
  EXPECT_EQ(next_events(2), (std::vector<std::string>{"Status PROCESSING...",
                                                      "Status ERROR: LLM provider error: boom"}));
  // A failed turn leaves the task ready for the next line.
  lines_tx_.send("again");
  EXPECT_EQ(next_events(3),
            (std::vector<std::string>{"Status PROCESSING...", kStats, "Output echo: again"}));
}

TEST_F(TuiAgentTaskTest, AFailedSessionStartIsReportedAndLinesAreStillServed) {
  start(/*fail_init=*/true);
  // A failed start is reported in place of AGENT READY, and the stats still follow.
  EXPECT_EQ(next_events(3), (std::vector<std::string>{"Status INITIALISING...",
                                                      "Status SESSION INIT ERROR: LLM provider "
                                                      "error: down",
                                                      kStats}));
  lines_tx_.send("hello");
  EXPECT_EQ(next_events(3),
            (std::vector<std::string>{"Status PROCESSING...", kStats, "Output echo: hello"}));
}

TEST_F(TuiAgentTaskTest, LinesQueuedDuringATurnAreServedInOrderAndClosingEndsTheTask) {
  start();
  ASSERT_EQ(next_events(3).size(), 3u);
  // Holding before sending means the first turn stops inside the gate.
  gate_.hold();
  lines_tx_.send("first");
  // Once the first turn is waiting inside the gate, the next two lines queue behind it.
  ASSERT_TRUE(gate_.wait_for_held());
  lines_tx_.send("second");
  lines_tx_.send("third");
  lines_tx_.reset();  // queued lines are still served after the close
  gate_.release();
  // Nine events: three for each line, in the order the lines were sent.
  EXPECT_EQ(next_events(9),
            (std::vector<std::string>{"Status PROCESSING...", kStats, "Output echo: first",
                                      "Status PROCESSING...", kStats, "Output echo: second",
                                      "Status PROCESSING...", kStats, "Output echo: third"}));
  task_.join();  // the closed and empty line channel ends it
  // After join the event sender is gone, so the channel reports Closed rather than an empty queue.
  auto [state, event] = events_rx_.try_recv();
  EXPECT_EQ(state, support::RecvStatus::Closed);
}

TEST_F(TuiAgentTaskTest, AStoppedTaskTakesNoMoreLines) {
  auto control = std::make_shared<cli::AgentTaskControl>();
  start(false, control);
  ASSERT_EQ(next_events(3).size(), 3u);
  // stop returns false while no turn is running, and the task then ends without serving the line
  // sent next.
  EXPECT_FALSE(control->stop()) << "idle";
  lines_tx_.send("ignored");
  task_.join();
  // Closed with nothing pending: the ignored line produced no PROCESSING event.
  auto [state, event] = events_rx_.try_recv();
  EXPECT_EQ(state, support::RecvStatus::Closed);
}

// The real binary in a tmux pane, with a temporary HOME whose configuration
// points at the loopback service and whose browser runner fails at once.
class TuiTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also skips the test body.
    if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
    testing::prepare_run_home(home_.path(), service_.base_url());
  }

  // Runs `talvoren tui` in the pane; afterwards the shell records the exit
  // status and the terminal's modes, then waits.
  void launch() {
    const auto q = [](const std::string& text) { return "'" + text + "'"; };
    // The status goes to status.tmp and is moved to status only after stty has written its report,
    // so status appearing means both files are complete. exec sleep keeps the pane open, so its
    // screen can still be read.
    const std::string command =
        "env -u XDG_CONFIG_HOME -u TALVOREN_CONFIG -u TALVOREN_LOG HOME=" +
        q(home_.path().string()) +
        " PATH=" + q(testing::bin_dir(home_.path()).string() + ":/usr/bin:/bin") + " " +
        q(TALVOREN_BINARY) + " tui 2>" + q((home_ / "stderr").string()) + "; echo $? > " +
        q((home_ / "status.tmp").string()) + "; stty -a > " + q((home_ / "stty").string()) +
        "; mv " + q((home_ / "status.tmp").string()) + " " + q((home_ / "status").string()) +
        "; exec sleep 600";
    ASSERT_EQ(
        tmux_.tmux({"new-session", "-d", "-s", "main", "-x", "100", "-y", "30", command}).exit_code,
        0);
  }
  bool shows(const std::string& text) {
    return eventually([&] { return tmux_.screen().find(text) != std::string::npos; });
  }
  void keys(const std::string& literal) { tmux_.tmux({"send-keys", "-t", "main", "-l", literal}); }
  void key(const std::string& name) { tmux_.tmux({"send-keys", "-t", "main", name}); }
  bool ended() {
    // status appears only through the final mv, after the stty report.
    return eventually([&] { return std::filesystem::exists(home_ / "status"); });
  }

  TempDir home_;
  // The chat service answers "echo: <last message>" once its gate lets it.
  Gate gate_;
  testing::FakeChatService service_{[this](const testing::ChatRequest& request) {
    // request.quitting serves as give_up, so a held turn does not keep a quitting program from
    // ending.
    gate_.pass(20s, request.quitting);
    return testing::echo_answer(request);
  }};
  TmuxServer tmux_;
};

TEST_F(TuiTerminalTest, ChatsRunsCommandsAndRestoresTheTerminal) {
  launch();
  ASSERT_TRUE(shows("AGENT READY")) << tmux_.screen();
  std::string screen = tmux_.screen();
  for (const char* text : {" PROVIDER ", " MODEL ", " CLOCK ", " TOKENS ", " USAGE ", " MESSAGES ",
                           " INTERFACE ", " NORMAL ", "openai", "gpt-4o", "0/4096", "0.0%"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << "\n" << screen;
  // 1 means the dashboard draws on the alternate screen.
  EXPECT_EQ(tmux_.query("#{alternate_on}"), "1");

  // A turn held by the service: only the dashboard is on screen meanwhile.
  gate_.hold();
  keys("i");
  keys("hello there");
  key("Enter");
  ASSERT_TRUE(shows("» hello there")) << tmux_.screen();
  // The service is now inside the held turn.
  ASSERT_TRUE(gate_.wait_for_held());
  ASSERT_TRUE(shows("PROCESSING...")) << tmux_.screen();
  screen = tmux_.screen();
  // Neither log lines nor a partial answer may show on the dashboard while the turn waits.
  for (const char* stray : {"answering", "T>", "INFO", "WARN", "session_turn"})
    EXPECT_EQ(screen.find(stray), std::string::npos) << stray << "\n" << screen;
  gate_.release();
  ASSERT_TRUE(shows("T> echo: hello there")) << tmux_.screen();
  ASSERT_TRUE(shows("AGENT RESPONDED")) << tmux_.screen();

  // What a command appends comes into view.
  keys("/help");
  key("Enter");
  ASSERT_TRUE(shows("║ q / Esc — Quit               ║")) << tmux_.screen();
  keys(":bogus");
  key("Enter");
  ASSERT_TRUE(shows("Unknown: bogus — type /help")) << tmux_.screen();
  keys("/status");
  key("Enter");
  ASSERT_TRUE(shows("Tokens: 0/4096 (0.0%)")) << tmux_.screen();
  ASSERT_TRUE(shows("Messages: 2")) << tmux_.screen();
  keys("/clear");
  key("Enter");
  ASSERT_TRUE(shows("Cleared — /:cmd")) << tmux_.screen();
  // /clear removes the earlier /status output from the view.
  EXPECT_EQ(tmux_.screen().find("Messages: 2"), std::string::npos);

  keys("q");
  ASSERT_TRUE(ended()) << tmux_.screen();
  // q exits 0 and leaves standard error empty.
  EXPECT_EQ(read_file(home_ / "status"), "0\n");
  EXPECT_EQ(read_file(home_ / "stderr"), "");
  // Cooked mode, the main screen and a visible cursor again.
  const std::string stty = read_file(home_ / "stty");
  // stty -a prints a minus before disabled modes, so " icanon" and " echo " match only enabled
  // ones; the trailing space rules out echoe and the like.
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
  EXPECT_EQ(tmux_.query("#{alternate_on}"), "0");
  EXPECT_EQ(tmux_.query("#{cursor_flag}"), "1");
  screen = tmux_.screen();
  EXPECT_NE(screen.find("Launching TUI with live agent"), std::string::npos) << screen;
  EXPECT_NE(screen.find("TUI closed"), std::string::npos) << screen;
  // Session start is logged to tui.log only; "TUI closed" goes to the screen only.
  EXPECT_EQ(screen.find("Session initialised"), std::string::npos) << screen;

  const std::string log = read_file(home_ / ".talvoren" / "tui.log");
  EXPECT_NE(log.find("Session initialised with identity and memory"), std::string::npos) << log;
  EXPECT_EQ(log.find("TUI closed"), std::string::npos) << log;
}

TEST_F(TuiTerminalTest, QuittingBeforeTheAgentIsReadyEndsAtOnce) {
  // A browser runner that never finishes keeps the session start busy.
  testing::write_script(testing::bin_dir(home_.path()) / "failing-runner",
                        "#!/bin/sh\nexec sleep 60\n");
  launch();
  ASSERT_TRUE(shows("INITIALISING...")) << tmux_.screen();
  // No stats yet: the provider and model cards hold their placeholders.
  EXPECT_NE(tmux_.screen().find("│ —                       ││ —"), std::string::npos)
      << tmux_.screen();
  const auto start = std::chrono::steady_clock::now();
  key("Escape");
  ASSERT_TRUE(ended()) << tmux_.screen();
  // Escape during start-up ends within 5 s, though the runner would sleep for 60.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(read_file(home_ / "status"), "0\n");
  EXPECT_NE(tmux_.screen().find("TUI closed"), std::string::npos) << tmux_.screen();
}

TEST_F(TuiTerminalTest, TerminationSignalGivesTheTerminalBack) {
  launch();
  ASSERT_TRUE(shows("AGENT READY")) << tmux_.screen();
  // The pane's shell waits for the program, its only child at this point.
  const std::string shell_pid = tmux_.query("#{pane_pid}");
  // The children file of the shell's main thread lists its child's pid, and stol reads the first
  // number.
  const std::string children = read_file("/proc/" + shell_pid + "/task/" + shell_pid + "/children");
  const pid_t program = static_cast<pid_t>(std::stol(children));
  ASSERT_EQ(kill(program, SIGTERM), 0);
  ASSERT_TRUE(ended()) << tmux_.screen();
  // The shell reports 143, which is 128 plus 15 for SIGTERM. The terminal is still restored
  // afterwards.
  EXPECT_EQ(read_file(home_ / "status"), "143\n");
  const std::string stty = read_file(home_ / "stty");
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
  EXPECT_EQ(tmux_.query("#{alternate_on}"), "0");
  EXPECT_EQ(tmux_.query("#{cursor_flag}"), "1");
}

TEST(TuiCommandTest, WithoutATerminalItFailsCleanly) {
  TempDir home;
  testing::prepare_run_home(home.path(), "http://127.0.0.1:9/v1");
  // sh execs the binary, passed as $0, with standard input from /dev/null, so the binary has no
  // terminal.
  const auto result =
      testing::run_program({"/bin/sh", "-c", "exec \"$0\" tui < /dev/null", TALVOREN_BINARY},
                           {{"HOME", home.path().string()},
                            {"XDG_CONFIG_HOME", std::nullopt},
                            {"TALVOREN_LOG", "error"},
                            {"PATH", testing::bin_dir(home.path()).string() + ":/usr/bin:/bin"}});
  EXPECT_EQ(result.exit_code, 1);
  // Error 25 is ENOTTY: terminal setup fails, and the binary exits 1 after one error line.
  EXPECT_EQ(result.err, "Error: Inappropriate ioctl for device (os error 25)\n");
  // No escape byte means nothing was drawn.
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
}

}  // namespace
}  // namespace talvoren
