/*
 * Tests AgentLoop against a FakeProvider that answers with scripted replies or errors and records
 * each request it receives. Through those records the tests check tool rounds, retries and
 * backoff, and session history. They also check the system prompt, input cleaning and the
 * compression threshold, plus what the loop writes to the terminal and the log. Standard error and
 * standard output are captured by swapping file descriptors around the code under test. Each agent
 * is built through make_agent, which swaps out sleeping and browser start so no test waits or
 * launches anything.
 */
#include "agent/agent_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "agent/fake_provider.hpp"
#include "common/test_util.hpp"
#include "support/log.hpp"

namespace talvoren::agent {
namespace {

using core::Message;
using core::Role;
using talvoren::testing::ScopedEnv;
using talvoren::testing::TempDir;
using testing::FakeProvider;
using testing::text_reply;
using testing::tool_reply;

class AgentLoopTest : public ::testing::Test {
 protected:
  // HOME points at a fresh temporary directory and XDG_CONFIG_HOME is unset, so whatever the agent
  // reads or writes under the home stays inside this test.
  AgentLoopTest()
      : home_env_("HOME", home_.path().string()), xdg_env_("XDG_CONFIG_HOME", std::nullopt) {}

  std::unique_ptr<AgentLoop> make_agent(core::AgentConfig config = {}) {
    // Each agent gets a new Shared, so `script` and `requests` always refer to the agent made
    // last; `sleeps_` is not cleared here and keeps what earlier agents recorded.
    shared_ = std::make_shared<FakeProvider::Shared>();
    auto agent =
        std::make_unique<AgentLoop>(std::move(config), std::make_unique<FakeProvider>(shared_));
    // Backoff delays are recorded instead of slept, which keeps retry tests fast and lets them
    // check each delay.
    agent->sleep_for = [this](std::chrono::milliseconds delay) { sleeps_.push_back(delay); };
    // The browser start always fails, so no outside browser runs; the failure is logged as a
    // warning (see FailedSessionTurnStartsANewSession).
    agent->browser_starter = [](ToolExecutor&, const std::optional<std::string>&) {
      return std::expected<void, std::string>(std::unexpect, "no browser here");
    };
    agent->show_indicator = false;
    return agent;
  }

  void script(FakeProvider::Reply reply) { shared_->replies.push_back(std::move(reply)); }
  const std::vector<core::ConversationContext>& requests() { return shared_->requests; }

  // The smallest turn input: a system message followed by one user message, two messages that
  // later request sizes count from.
  std::vector<Message> start(std::string text) {
    return {Message::make(Role::System, "sys"), Message::make(Role::User, std::move(text))};
  }

  TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv xdg_env_;
  std::shared_ptr<FakeProvider::Shared> shared_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(AgentLoopTest, NewAgentIsIdleWithSevenTools) {
  support::log::CaptureSink capture("debug");
  auto agent = make_agent();
  EXPECT_EQ(agent->status(), core::AgentStatus::Idle);
  EXPECT_EQ(agent->tool_definitions().size(), 7u);
  EXPECT_FALSE(agent->session_history());

  // The registry is filled before the memory store is opened.
  std::vector<std::string> order;
  // Only the first ten characters are kept, so the comparison checks the order of the two records
  // and not their exact wording.
  for (const auto& r : capture.records())
    if (r.message == "Registered 7 built-in tools" ||
        r.message.starts_with("MemPalace initialized"))
      order.push_back(r.message.substr(0, 10));
  EXPECT_EQ(order, (std::vector<std::string>{"Registered", "MemPalace "}));
}

// The first reply asks for two tools; their results make up the second request. The second reply
// carries text plus one more call, and that call ends the turn without being run.
TEST_F(AgentLoopTest, ToolRoundMakesTwoRequestsAndLeavesFollowUpCallsUnrun) {
  auto agent = make_agent();
  talvoren::testing::write_file(home_ / "note.txt", "hello file\n");
  script(tool_reply({{"call-1", "read", {{"file_path", (home_ / "note.txt").string()}}},
                     {"call-2", "nope", core::Json::object()}}));
  script(tool_reply({{"call-3", "bash", {{"command", "touch " + (home_ / "never").string()}}}},
                    "final"));
  auto history = agent->execute_turn(start("read it"));
  ASSERT_TRUE(history) << history.error().display();
  ASSERT_EQ(requests().size(), 2u);

  const auto& second = requests()[1].messages;
  // System, user, assistant with two calls, and one tool message per call: 5.
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[3].role, Role::Tool);
  EXPECT_EQ(second[3].tool_call_id, "call-1");
  EXPECT_NE(second[3].content.find("hello file"), std::string::npos) << second[3].content;
  EXPECT_EQ(second[4].tool_call_id, "call-2");
  EXPECT_EQ(second[4].content, "ERROR: Tool 'nope' is not available");

  // The five messages of the second request plus the final assistant reply: 6.
  ASSERT_EQ(history->size(), 6u);
  EXPECT_EQ(history->back().content, "final");
  EXPECT_EQ(history->back().tool_calls->size(), 1u);       // recorded...
  EXPECT_FALSE(std::filesystem::exists(home_ / "never"));  // ...not run

  // The next request leaves the unanswered call out.
  history->push_back(Message::make(Role::User, "again"));
  script(text_reply("ok"));
  ASSERT_TRUE(agent->execute_turn(std::move(*history)));
  // The third request repeats the history, whose message at index 5 is the "final" reply, now sent
  // without its unanswered call.
  const auto& third = requests()[2].messages;
  EXPECT_EQ(third[5].content, "final");
  EXPECT_TRUE(third[5].tool_calls->empty());
}

// Everything written to standard error while `body` runs.
template <typename F>
std::string capture_stderr(const TempDir& dir, F&& body) {
  // The captured text goes to a file in `dir` and is read back after the descriptor is restored.
  const auto path = dir / "stderr.txt";
  // Flushing before the swap keeps earlier buffered output out of the file, and flushing after it
  // keeps the body's output from leaking into the restored stream.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, STDERR_FILENO);
  ::close(file);
  // An ASSERT failing inside `body` returns only from that lambda, so the descriptor is still
  // restored below.
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return talvoren::testing::read_file(path);
}

std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  // Searching again from `pos + 1` counts overlapping matches too.
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

TEST_F(AgentLoopTest, IndicatorOnlyDuringTheFirstRequest) {
  auto agent = make_agent();
  agent->show_indicator = true;
  // Each fake reply takes 250 ms, long enough for the indicator to draw several frames during the
  // first request.
  shared_->delay = std::chrono::milliseconds(250);
  script(tool_reply({{"call-1", "nope", core::Json::object()}}));
  script(text_reply("done"));
  const std::string err =
      capture_stderr(home_, [&] { ASSERT_TRUE(agent->execute_turn(start("hi"))); });
  EXPECT_EQ(requests().size(), 2u);
  // One indicator: its frames, then its one erased line; the follow-up
  // request, as long as the first, draws nothing.
  EXPECT_TRUE(err.starts_with("\r\x1b[95m⠋\x1b[0m \x1b[1manswering\x1b[0m (0.0s) ")) << err;
  // Exactly one erase sequence, and it ends the output: the indicator ran once and cleared its
  // line, and the second request drew nothing.
  EXPECT_EQ(count(err, "\r\x1b[K"), 1u) << err;
  EXPECT_TRUE(err.ends_with("\r\x1b[K")) << err;
  // An upper bound only, because the number of frames drawn in 250 ms depends on timing.
  EXPECT_LE(count(err, "answering"), 4u) << err;
}

// Everything written to standard output while `body` runs.
template <typename F>
std::string capture_stdout(const TempDir& dir, F&& body) {
  const auto path = dir / "stdout.txt";
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  body();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return talvoren::testing::read_file(path);
}

TEST_F(AgentLoopTest, TheReplyIsPrintedUnlessSwitchedOff) {
  // The same three replies run once with output shown and once without: a reply reached after a
  // tool round and a plain reply must both follow the flag.
  for (const bool shown : {true, false}) {
    auto agent = make_agent();
    agent->show_output = shown;
    script(tool_reply({{"call-1", "nope", core::Json::object()}}));
    script(text_reply("after tools"));
    script(text_reply("plain"));
    const std::string out = capture_stdout(home_, [&] {
      ASSERT_TRUE(agent->execute_turn(start("hi")));
      ASSERT_TRUE(agent->execute_turn(start("again")));
    });
    EXPECT_EQ(out.find("after tools") != std::string::npos, shown) << out;
    EXPECT_EQ(out.find("plain") != std::string::npos, shown) << out;
  }
}

TEST_F(AgentLoopTest, EmptyToolListIsAPlainReply) {
  auto agent = make_agent();
  // A tool call list that is present but empty ends the turn after one request, the same as a
  // reply with no calls.
  script(providers::ProviderResponse{"plain", "stop", std::vector<core::ToolCall>{}});
  auto history = agent->execute_turn(start("hi"));
  ASSERT_TRUE(history);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(history->back().tool_calls->empty());
}

TEST_F(AgentLoopTest, RateLimitsAreRetriedWithBackoff) {
  support::log::CaptureSink capture("warn");
  auto agent = make_agent();
  script(std::unexpected(core::ProviderError::from_response(429, "")));
  script(std::unexpected(core::ProviderError::from_response(429, "")));
  script(text_reply("done"));
  auto history = agent->execute_turn(start("hi"));
  ASSERT_TRUE(history);
  EXPECT_EQ(requests().size(), 3u);
  ASSERT_EQ(sleeps_.size(), 2u);
  // The first delay is about 1000 ms and the second about 2000 ms; the ranges leave room for
  // jitter.
  EXPECT_GE(sleeps_[0].count(), 900);
  EXPECT_LT(sleeps_[0].count(), 1100);
  EXPECT_GE(sleeps_[1].count(), 1800);
  EXPECT_LT(sleeps_[1].count(), 2200);
  const auto records = capture.records();
  // Two warnings, one for each retried failure; the successful third attempt logs nothing at warn
  // level.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message,
            fmt::format("Provider call failed (attempt 1/3, kind=RateLimit), retrying in {}ms: "
                        "Rate limited (retry after 30s): ",
                        sleeps_[0].count()));
  EXPECT_TRUE(records[1].message.starts_with("Provider call failed (attempt 2/3, kind=RateLimit)"));
}

TEST_F(AgentLoopTest, ServerErrorsExhaustTheRetries) {
  support::log::CaptureSink capture("warn");
  auto agent = make_agent();
  for (int i = 0; i < 3; ++i)
    script(std::unexpected(core::ProviderError::from_response(500, "boom")));
  auto history = agent->execute_turn(start("hi"));
  ASSERT_FALSE(history);
  // Three failed attempts are reported as two retries, the first attempt not counting as a retry.
  EXPECT_EQ(history.error().display(),
            "LLM provider error: Failed after 2 retries: Server error (HTTP 500): boom");
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_TRUE(
      capture.contains(support::log::Level::Error,
                       "Provider call failed after 3 attempts: Server error (HTTP 500): boom"));
  // Two retry warnings plus the final error record: 3.
  EXPECT_EQ(capture.records().size(), 3u);
  // After the last failure the status is left at Thinking and not set back to Idle.
  EXPECT_EQ(agent->status(), core::AgentStatus::Thinking);
}

TEST_F(AgentLoopTest, NonRetryableErrorsStopAtOnce) {
  struct Case {
    core::ProviderError error;
    std::string display;
  };
  const Case cases[] = {
      {core::ProviderError::from_response(401, "bad key"),
       "LLM provider error: Non-retryable provider error: Authentication failed: HTTP 401: bad "
       "key"},
      {core::ProviderError::from_response(400, "context length 8150 exceeded"),
       "LLM provider error: Non-retryable provider error: API error (HTTP 400): context length "
       "8150 exceeded"},
  };
  // Every case makes a fresh agent, so requests() counts only that case's single attempt.
  for (const auto& c : cases) {
    auto agent = make_agent();
    script(std::unexpected(c.error));
    auto history = agent->execute_turn(start("hi"));
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().display(), c.display);
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST_F(AgentLoopTest, FailuresAreClassifiedBeforeTheKeyIsHidden) {
  support::log::CaptureSink capture("warn");
  auto agent = make_agent();
  // The key holds "429", and the logged kind is RateLimit although the status is 500. Only the
  // logged message shows the key redacted, so the kind was judged from the text before hiding.
  const std::string key = "sk-429-abcdefgh";
  script(std::unexpected(core::ProviderError::from_response(500, "echo " + key).hiding(key)));
  script(text_reply("done"));
  ASSERT_TRUE(agent->execute_turn(start("hi")));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            fmt::format("Provider call failed (attempt 1/3, kind=RateLimit), retrying in {}ms: "
                        "Server error (HTTP 500): echo [redacted]",
                        sleeps_[0].count()));
}

TEST_F(AgentLoopTest, SessionTurnsShareOneConversation) {
  core::AgentConfig config;
  auto agent = make_agent(config);
  script(text_reply("first answer"));
  script(text_reply("second answer"));
  ASSERT_EQ(agent->session_turn("one").value(), "first answer");
  ASSERT_EQ(agent->session_turn("two").value(), "second answer");
  const auto& second = requests()[1].messages;
  // System, first user text, first answer, second user text: the second turn sends the whole
  // session so far.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0].role, Role::System);
  EXPECT_EQ(second[1].content, "one");
  EXPECT_EQ(second[2].content, "first answer");
  EXPECT_EQ(second[3].content, "two");
  EXPECT_EQ(agent->status(), core::AgentStatus::Idle);
  // The four messages sent plus the second answer: 5.
  EXPECT_EQ(agent->session_history()->size(), 5u);
}

TEST_F(AgentLoopTest, SystemPromptGolden) {
  core::AgentConfig config;
  config.system_prompt = "Be brief.";
  auto agent = make_agent(config);
  EXPECT_EQ(agent->build_system_prompt(),
            "Be brief.\n"
            "\n"
            "## Your Identity\n"
            "- Name: talvoren\n"
            "- Role: AI Assistant built by Brenmoril\n"
            "- You are speaking to: the User (User)\n"
            "\n"
            "## Your Capabilities\n"
            "You have access to these tools:\n"
            "- **web_search** — Search the web using anti-detection browser. Use for any online "
            "query.\n"
            "- **web_browse** — Visit and interact with any website. Use for scraping pages.\n"
            "- **bash** — Execute shell commands (curl, python, git)\n"
            "- **read/write/edit** — File operations\n"
            "\n"
            "**For web tasks:** Always use `web_search` or `web_browse` first. If they fail, fall "
            "back to `bash` with Python requests.\n"
            "\n"
            "Do NOT say you can't access websites unless both `web_search`/`web_browse` AND "
            "`bash` with Python have failed.\n"
            "\n"
            "## Memory\n"
            "You have a verbatim dialogue log. Use past conversations as context.\n");

  // With an empty name the identity, capabilities and memory sections are left out, leaving only
  // the configured prompt.
  config.name = "";
  config.system_prompt = "only this";
  auto bare = make_agent(config);
  EXPECT_EQ(bare->build_system_prompt(), "only this");
  script(text_reply("remembered"));
  ASSERT_TRUE(bare->session_turn("note"));
  const std::string prompt = bare->build_system_prompt();
  // After one session turn the dialogue log is appended to the prompt, which now holds the earlier
  // reply.
  EXPECT_TRUE(prompt.starts_with("only this\n\n## Past Conversations (Verbatim Memory)\n"));
  EXPECT_TRUE(prompt.ends_with("\n---\nContinue the conversation naturally."));
  EXPECT_NE(prompt.find("remembered"), std::string::npos);
}

TEST_F(AgentLoopTest, InvalidInputBytesDoNotSpoilTheDialogueFile) {
  core::AgentConfig config;
  config.name = "";
  config.system_prompt = "p";
  auto agent = make_agent(config);
  script(text_reply("ok"));
  // The input holds one byte that is not valid UTF-8 and a backquoted command.
  ASSERT_TRUE(agent->session_turn("caf\xe9 `sudo x"));
  // The request gets the bad byte as U+FFFD and the backquoted command replaced by the blocked
  // marker.
  EXPECT_EQ(requests()[0].messages.back().content, "caf\ufffd [blocked]x");
  const std::string prompt = agent->build_system_prompt();
  // The dialogue log keeps the user's text with only the bad byte replaced, so the file stays
  // valid UTF-8.
  EXPECT_NE(prompt.find("**user**\ncaf\ufffd `sudo x\n"), std::string::npos) << prompt;
}

TEST_F(AgentLoopTest, FailedSessionTurnStartsANewSession) {
  support::log::CaptureSink capture("info");
  auto agent = make_agent();
  script(text_reply("a"));
  ASSERT_TRUE(agent->session_turn("one"));
  script(std::unexpected(core::ProviderError::from_response(401, "no")));
  // A failed session turn discards the session; the next turn builds a new one, so its history is
  // system, user and reply: 3.
  ASSERT_FALSE(agent->session_turn("two"));
  EXPECT_FALSE(agent->session_history());
  script(text_reply("b"));
  ASSERT_TRUE(agent->session_turn("three"));
  EXPECT_EQ(agent->session_history()->size(), 3u);
  int starts = 0;
  for (const auto& r : capture.records())
    starts += r.message == "Session initialised with identity and memory";
  // One session start for the first turn and one for the third; the failed turn does not count as
  // a start.
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(
      capture.contains(support::log::Level::Warn, "Camoufox not available: no browser here"));
}

TEST_F(AgentLoopTest, CompressionCheckAtItsThreshold) {
  // Estimate = system + user + reply tokens; the threshold of 1000 is 750.
  for (const auto& [reply_bytes, compressed] : {std::pair{600, false}, std::pair{604, true}}) {
    // A fresh home for each case keeps the first case's dialogue log out of the second case's
    // prompt and estimate.
    TempDir home;  // no dialogue tail from the other case
    ScopedEnv home_env("HOME", home.path().string());
    support::log::CaptureSink capture("debug");
    core::AgentConfig config;
    config.name = "";
    config.max_tokens = 1000;
    config.system_prompt = std::string(2000, 's');
    auto agent = make_agent(config);
    script(text_reply(std::string(reply_bytes, 'r')));
    // The expected 751 matches four bytes per token: 2000 + 400 + 604 = 3004 bytes gives 751, over
    // 750, while a 600-byte reply gives exactly 750, which does not trigger compression.
    ASSERT_TRUE(agent->session_turn(std::string(400, 'u')));
    bool logged = false;
    for (const auto& r : capture.records()) logged |= r.message.starts_with("Context at ~");
    EXPECT_EQ(logged, compressed) << reply_bytes;
    if (compressed) {
      EXPECT_TRUE(capture.contains("Context at ~75% of limit (751/1000), compressing"));
    }
  }
}

}  // namespace
}  // namespace talvoren::agent
