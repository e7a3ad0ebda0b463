// The `run` command end to end: the real binary, a temporary HOME, and a
// loopback server playing an OpenAI-style service.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/run_home.hpp"
#include "common/fake_chat_service.hpp"
#include "common/terminal_cases.hpp"
#include "common/test_util.hpp"

namespace talvoren {
namespace {

using testing::read_file;
using testing::RunResult;
using testing::TempDir;

// Each test has a fresh HOME whose config points the provider at this test's fake chat service, so
// every request the binary sends can be read back through service_.bodies().
class RunCommandTest : public ::testing::Test {
 protected:
  // The constructor body runs after home_ and service_ exist, so the service's URL is known when
  // the config is written.
  RunCommandTest() { testing::prepare_run_home(home_.path(), service_.base_url()); }

  // The log filter defaults to error, which keeps log records out of the captured chat text.
  // TALVOREN_LOG is removed, so only -l sets the filter, and tests raise it when they need
  // warnings.
  RunResult run(const std::string& input, std::vector<std::string> args = {"run"},
                std::string log_filter = "error",
                testing::Output output = testing::Output::Captured) {
    // -l goes before the subcommand, so args may be empty, as the bare-invocation test needs.
    std::vector<std::string> argv{TALVOREN_BINARY, "-l", log_filter};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv,
                                {{"HOME", home_.path().string()},
                                 {"XDG_CONFIG_HOME", std::nullopt},
                                 {"PATH", (home_ / "bin").string() + ":/usr/bin:/bin"},
                                 {"TALVOREN_LOG", std::nullopt},
                                 {"TALVOREN_CONFIG", std::nullopt}},
                                input, output);
  }

  // Where the default profile's memory is written: dialogue.md plus a sessions directory of
  // transcripts.
  std::filesystem::path wing() const {
    return home_.path() / ".talvoren" / "palace" / "wings" / "default";
  }

  TempDir home_;
  testing::FakeChatService service_;
};

constexpr std::string_view kPlainBox =
    "\n"
    "╔══════════════════════════════════════════╗\n"
    "║  TalVoren  v2.0.0                        ║\n"
    "║  AI agent platform                       ║\n"
    "╚══════════════════════════════════════════╝\n"
    "\n";

TEST_F(RunCommandTest, ChatsHelpsAndExits) {
  // /HELP still shows help, so command matching ignores case. /foo gets the unknown-command hint
  // and 'bye' ends the loop. Only 'hello' reaches the service, so exactly one request body is
  // expected.
  const auto result = run("hello\n/HELP\n/foo\nbye\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with(kPlainBox)) << result.out;
  // The fake service answers with the message prefixed by 'echo: ', printed after a bold green
  // 'T>' prompt.
  EXPECT_NE(result.out.find("\n\x1b[1m\x1b[32mT\x1b[0m> echo: hello\n\n"), std::string::npos);
  EXPECT_NE(result.out.find("\x1b[1m\x1b[96m╔════════════════════════════════════╗\n"
                            "║        TalVoren — Help              ║\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("  • Type \x1b[33mexit\x1b[0m, \x1b[33mquit\x1b[0m, or "
                            "\x1b[33mbye\x1b[0m to exit\n\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("\n\x1b[33mUnknown command:\x1b[0m /foo\nType \x1b[32m/help\x1b[0m "
                            "for available commands.\n\n"),
            std::string::npos);
  ASSERT_EQ(service_.bodies().size(), 1u);

  const std::string dialogue = read_file(wing() / "dialogue.md");
  EXPECT_NE(dialogue.find("**user**\nhello\n"), std::string::npos) << dialogue;
  EXPECT_NE(dialogue.find("**assistant**\necho: hello\n"), std::string::npos);
  std::size_t transcripts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(wing() / "sessions")) {
    const std::string text = read_file(entry.path());
    EXPECT_NE(text.find("**user**\nhello\n"), std::string::npos);
    EXPECT_NE(text.find("**assistant**\necho: hello\n"), std::string::npos);
    ++transcripts;
  }
  EXPECT_EQ(transcripts, 1u);
}

TEST_F(RunCommandTest, RepliesReachTheTerminalWithoutControlsAndTheModelAsTheyAre) {
  const auto& cases = testing::terminal_cases();
  std::vector<std::string> replies;
  std::string input;
  // Each 'go' line draws the next scripted reply, one per case.
  for (const auto& c : cases) {
    replies.push_back(c.text);
    input += "go\n";
  }
  service_.script(replies);
  const auto result = run(input + "bye\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const auto& c : cases)
    EXPECT_NE(result.out.find("\n\x1b[1m\x1b[32mT\x1b[0m> " + c.shown + "\n\n"), std::string::npos)
        << c.name << "\n"
        << result.out;
  // Whatever the cases contain, none of these raw bytes may reach the terminal.
  for (const char* raw : {"\x1b]", "\x1b[2J", "\x1b[8m", "\r", "\x07"})
    EXPECT_EQ(result.out.find(raw), std::string::npos) << raw;
  // The history keeps each reply as the model gave it.
  const auto bodies = service_.bodies();
  ASSERT_EQ(bodies.size(), cases.size());
  std::vector<std::string> history;
  for (const auto& message : bodies.back()["messages"])
    if (message["role"] == "assistant") history.push_back(message["content"]);
  // The last request is sent before the last reply exists, so its history holds every reply except
  // the final one.
  replies.pop_back();
  EXPECT_EQ(history, replies);
}

TEST_F(RunCommandTest, SanitizedLineReachesTheModelTypedLineTheMemory) {
  // The model receives the line with the address redacted, while dialogue.md keeps what was typed.
  const auto result = run("write to bob@example.com\nexit\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(service_.bodies().size(), 1u);
  const auto messages = service_.bodies()[0]["messages"];
  EXPECT_EQ(messages.back()["content"], "write to [redacted]");
  EXPECT_NE(read_file(wing() / "dialogue.md").find("write to bob@example.com"), std::string::npos);
}

TEST_F(RunCommandTest, EndOfInputEndsTheLoop) {
  // Input that ends without an exit word still ends the loop with status 0, and empty input also
  // exits cleanly.
  const auto result = run("hello\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(service_.bodies().size(), 1u);
  const auto bare = run("");
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
}

TEST_F(RunCommandTest, RefusedKeyEndsWithAnError) {
  // The service rejects the key with 401. The program exits with 1, a single request body shows
  // there was no retry, and nothing is saved to memory.
  service_.set_status(401);
  const auto result = run("hello\n");
  EXPECT_EQ(result.exit_code, 1);
  // The thinking indicator also writes to standard error, before the error.
  EXPECT_TRUE(result.err.ends_with(
      "\r\x1b[K"
      "Error: LLM provider error: Non-retryable provider error: Authentication failed: HTTP "
      "401: bad key\n"))
      << result.err;
  EXPECT_EQ(service_.bodies().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(wing() / "dialogue.md"));
}

TEST_F(RunCommandTest, AnswersWithoutTheBrowser) {
  // At warn the browser's failure is logged, yet the reply still arrives, and the request offers
  // exactly these seven tools.
  const auto result = run("hello\n", {"run"}, "warn");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Camoufox not available: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("> echo: hello"), std::string::npos);
  const auto bodies = service_.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  std::vector<std::string> names;
  for (const auto& tool : bodies[0].value("tools", nlohmann::json::array()))
    names.push_back(tool["function"]["name"]);
  std::sort(names.begin(), names.end());  // the registry keeps no order
  EXPECT_EQ(names,
            (std::vector<std::string>{"bash", "edit", "find", "grep", "ls", "read", "write"}));
}

TEST_F(RunCommandTest, ClosedOutputDoesNotEndTheProgram) {
  // Nobody reads standard output from the start, so already the banner's
  // first write meets a closed pipe.
  const auto result = run("", {"run"}, "error", testing::Output::ReaderGone);
  // By default, a write to a closed pipe raises SIGPIPE and kills the process. A non-zero signal
  // here would show the program died that way rather than exiting 0.
  EXPECT_EQ(result.signal, 0) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
}

TEST_F(RunCommandTest, BareInvocationRunsTheLoop) {
  // An empty argument list still gets '-l error' from run, and the chat loop starts as it does for
  // `run`.
  const auto result = run("hi\n", {});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with(kPlainBox));
  EXPECT_EQ(service_.bodies().size(), 1u);
}

}  // namespace
}  // namespace talvoren
