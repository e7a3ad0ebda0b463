// The `browser` command and a `run` turn that searches the web, end to end:
// the real binary under a temporary HOME, a scripted daemon on the session's
// socket and, for `run`, a loopback server playing the model service.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/run_home.hpp"
#include "common/fake_chat_service.hpp"
#include "common/scripted_daemon.hpp"
#include "common/terminal_cases.hpp"
#include "common/test_util.hpp"

namespace talvoren {
namespace {

using testing::RunResult;
using testing::ScriptedDaemon;
using testing::ScriptedReply;

// Wraps raw JSON text as a successful daemon reply line; the trailing newline is needed because
// the client reads one reply per line.
std::string ok(const std::string& data) {
  return R"({"id":"r","success":true,"data":)" + data + "}\n";
}

// The reply to the navigate command; the search report takes its Page and Title lines from this
// URL and title.
const std::string kLanded = ok(R"({"url":"https://www.youtube.test/results","title":"rust"})");
// The snapshot names e4 before e2, yet both reports list the references sorted ("[e2" before
// "[e4"), each keeping its opening bracket.
const std::string kPage = ok(R"({"snapshot":"- link \"Rust\" [e4]\n- link \"Crab\" [e2]",)"
                             R"("url":"https://page.test/","title":"Page"})");
const std::string kSearchReport =
    "## YouTube Search Results\n\n**Query:** rust\n**Page:** https://www.youtube.test/results\n"
    "**Title:** rust\n\n**Snapshot content:**\n- link \"Rust\" [e4]\n- link \"Crab\" [e2]\n\n"
    "**Available element refs:** [\"[e2\", \"[e4\"]\n\n*Use `web_browse` to interact with "
    "specific results.*";
// What `browser browse` prints for kPage; unlike the search report, it shows no title, only the
// URL.
const std::string kPageReport =
    "## Page Snapshot\n\n**URL:** https://page.test/\n\n**Snapshot:**\n- link \"Rust\" [e4]\n- "
    "link \"Crab\" [e2]\n\n**Element refs:** [\"[e2\", \"[e4\"]\n\n*Use `web_browse` with "
    "action=\"click\" and element_ref to interact with elements.*";

// The expected `browser health` output; for example, health_lines("true", 3, 1) is the three-tab
// case, and ("false", 0, 0) is what is printed when there is no socket or the daemon reports an
// error.
std::string health_lines(std::string_view connected, int tabs, int sessions) {
  return "✅ Camofox Browser — Health OK\n   Engine: camoufox\n   Browser connected: " +
         std::string(connected) + "\n   Active tabs: " + std::to_string(tabs) +
         "\n   Active sessions: " + std::to_string(sessions) + "\n";
}

// Standard output split into the log lines that lead it (timestamp taken
// off) and what follows them.
struct SplitOutput {
  std::vector<std::string> logs;
  std::string rest;
};
// Takes log lines off the front only: a line counts as a log line while its fifth byte is '-' and
// its eleventh is 'T', the shape of an ISO 8601 timestamp. The first line of another shape ends
// the loop, and everything from there on, log-shaped or not, goes to `rest`.
SplitOutput split_logs(std::string out) {
  SplitOutput split;
  while (out.size() > 11 && out[4] == '-' && out[10] == 'T') {
    const auto end = out.find('\n');
    // The text starts at the first non-space after the timestamp's closing "Z ", so a level padded
    // with spaces, such as " INFO", is kept as "INFO ...".
    const auto text = out.find_first_not_of(' ', out.find("Z ") + 1);
    split.logs.push_back(out.substr(text, end - text));
    out.erase(0, end + 1);
  }
  split.rest = std::move(out);
  return split;
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  // An empty vector differs from none: the socket exists but no reply is scripted, so a case that
  // sends nothing (BrowseEmptyUrl) can still check that no command arrived.
  std::optional<std::vector<ScriptedReply>> daemon;  // none: no socket at all
  std::vector<std::string> commands;                 // as received, ids left out
  std::vector<std::string> logs;
  std::string out;
  std::string err;
};

// Names each instantiated case by its label in gtest's output instead of dumping its fields.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class BrowserCommandFixture : public ::testing::Test {
 protected:
  // Runs the real binary under the temporary HOME; NO_COLOR keeps colour codes out of the compared
  // text, and PATH puts HOME's bin and the fixtures' browser bin ahead of the system directories.
  RunResult talvoren(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{TALVOREN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(
        argv,
        {{"HOME", home.path().string()},
         {"XDG_CONFIG_HOME", std::nullopt},
         {"PATH", (home / "bin").string() + ":" + TALVOREN_FIXTURES "/browser/bin:/usr/bin:/bin"},
         {"TALVOREN_LOG", std::nullopt},
         {"TALVOREN_CONFIG", std::nullopt},
         {"NO_COLOR", "1"}},
        input);
  }

  testing::TempDir home;
  // The path the client connects to under HOME; a ScriptedDaemon listening here stands in for the
  // browser daemon.
  std::filesystem::path socket = home.path() / ".camoufox-browser" / "default.sock";
};

class BrowserCommandTest : public BrowserCommandFixture,
                           public ::testing::WithParamInterface<CommandCase> {};

// Every case expects exit code 0, including failures such as "Search failed" and "Browse failed",
// which are only written to standard error.
TEST_P(BrowserCommandTest, PrintsItsOutcomeAndSucceeds) {
  const CommandCase& c = GetParam();
  std::optional<ScriptedDaemon> daemon;
  // Only cases with scripted replies get a listening socket; without one, a search fails with "No
  // such file or directory (os error 2)".
  if (c.daemon) daemon.emplace(socket, *c.daemon);
  const RunResult result = talvoren(c.args);
  EXPECT_EQ(result.exit_code, 0);
  const SplitOutput out = split_logs(result.out);
  EXPECT_EQ(out.logs, c.logs);
  EXPECT_EQ(out.rest, c.out);
  EXPECT_EQ(result.err, c.err);
  std::vector<std::string> commands;
  // Each received line has its id removed, since ids are generated per command; this leaves only
  // the action and the fields that were set.
  if (daemon)
    for (const auto& line : daemon->received()) commands.push_back(testing::without_id(line));
  std::vector<std::string> expected;
  // Commands arrive as newline-terminated lines, so each expected command gets a '\n' appended
  // before comparing.
  for (const auto& command : c.commands) expected.push_back(command + "\n");
  EXPECT_EQ(commands, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserCommandTest,
    ::testing::Values(
        CommandCase{"HealthWithoutSocket",
                    {"browser", "health"},
                    std::nullopt,
                    {},
                    {},
                    health_lines("false", 0, 0),
                    ""},
        CommandCase{"HealthWithThreeTabs",
                    {"browser", "health"},
                    std::vector<ScriptedReply>{{ok(R"({"tabs":[{},{},{}]})")}},
                    {R"({"action":"tab_list"})"},
                    {},
                    health_lines("true", 3, 1),
                    ""},
        CommandCase{"HealthWithDaemonError",
                    {"browser", "health"},
                    std::vector<ScriptedReply>{{R"({"id":"r","success":false,"error":"no tabs"})"
                                                "\n"}},
                    {R"({"action":"tab_list"})"},
                    {"WARN talvoren_browser::client: Health check daemon error: Daemon error: "
                     "no tabs"},
                    health_lines("false", 0, 0),
                    ""},
        CommandCase{"SearchOnASite",
                    {"browser", "search", "rust", "-s", "YouTube"},
                    std::vector<ScriptedReply>{{kLanded}, {kPage}},
                    {R"({"action":"navigate","query":"rust","macro_name":"@youtube_search",)"
                     R"("wait":3000})",
                     R"({"action":"snapshot","interactive":true,"compact":false})"},
                    {"INFO talvoren_agent::browser_tools: web_search: searching YouTube for "
                     "'rust'"},
                    kSearchReport + "\n",
                    ""},
        CommandCase{"SearchWithoutDaemon",
                    {"browser", "search", "rust"},
                    std::nullopt,
                    {},
                    {"INFO talvoren_agent::browser_tools: web_search: searching Google for "
                     "'rust'"},
                    "",
                    "Search failed: Search failed: IO error: No such file or directory (os "
                    "error 2)\n"},
        CommandCase{"BrowseEmptyUrl",
                    {"browser", "browse", ""},
                    std::vector<ScriptedReply>{},
                    {},
                    {},
                    "",
                    "Browse failed: url is required\n"},
        CommandCase{"Browse",
                    {"browser", "browse", "https://a.test/"},
                    std::vector<ScriptedReply>{{ok("{}")}, {kPage}},
                    {R"({"action":"navigate","url":"https://a.test/"})",
                     R"({"action":"snapshot","interactive":false,"compact":false})"},
                    {},
                    kPageReport + "\n",
                    ""}),
    [](const auto& p) { return std::string(p.param.name); });

// `browser browse` and `browser search` print what the model would get: a
// page of 2 MiB cut inside its snapshot, its references line (naming only
// the references kept) and its usage line still there, within 1 MiB.
TEST_F(BrowserCommandFixture, AHugePageIsPrintedCutInsideItsSnapshot) {
  // The 1 MiB cap on printed output; the truncation note in the ending names it as 1048576.
  constexpr std::size_t kCap = std::size_t{1} << 20;
  // e4 lies before the cap and e5 lies after it, so after the cut the references line keeps only
  // "[e4"; the 'y' padding brings the page to exactly 2 MiB.
  std::string page = "- link [e4]\n" + std::string(kCap, 'x') + "\n- link [e5]\n";
  page += std::string((std::size_t{2} << 20) - page.size(), 'y');
  const nlohmann::json shot = {{"snapshot", page}, {"url", "https://page.test/"}};
  struct Printer {
    const char* name;
    std::vector<std::string> args;
    std::vector<ScriptedReply> replies;
    std::string head;
    std::string refs_label;
    std::string usage;
  };
  const Printer printers[] = {
      {"browse",
       {"browser", "browse", "https://a.test/"},
       {{ok("{}")}, {ok(shot.dump())}},
       "## Page Snapshot\n\n**URL:** https://page.test/\n\n**Snapshot:**\n",
       "\n\n**Element refs:** ",
       "\n\n*Use `web_browse` with action=\"click\" and element_ref to interact with elements.*"},
      {"search",
       {"browser", "search", "rust", "-s", "youtube"},
       {{kLanded}, {ok(shot.dump())}},
       "## YouTube Search Results\n\n**Query:** rust\n**Page:** "
       "https://www.youtube.test/results\n**Title:** rust\n\n**Snapshot content:**\n",
       "\n\n**Available element refs:** ",
       "\n\n*Use `web_browse` to interact with specific results.*"},
  };
  for (const Printer& printer : printers) {
    SCOPED_TRACE(printer.name);
    ScriptedDaemon daemon(socket, printer.replies);
    const RunResult result = talvoren(printer.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    // The length the untruncated output would have, listing both references; the truncation note
    // reports this number, not the cut length.
    const std::size_t whole = printer.head.size() + page.size() + printer.refs_label.size() +
                              std::string(R"(["[e4", "[e5"])").size() + printer.usage.size();
    const std::string ending = "\n\n--- Output truncated (" + std::to_string(whole) +
                               " chars, cap 1048576) ---" + printer.refs_label + R"(["[e4"])" +
                               printer.usage;
    // The snapshot is cut so that head plus page prefix plus ending is exactly kCap; the printed
    // newline makes the output kCap + 1 bytes.
    const std::string expected =
        printer.head + page.substr(0, kCap - printer.head.size() - ending.size()) + ending + "\n";
    const std::string out = split_logs(result.out).rest;
    EXPECT_EQ(out.size(), kCap + 1);
    // Compared with EXPECT_TRUE rather than EXPECT_EQ so that a failure prints only the last 300
    // bytes, not megabytes of page text.
    EXPECT_TRUE(out == expected) << out.substr(out.size() > 300 ? out.size() - 300 : 0);
  }
}

// The model service: the first request asks for a search, the second gets
// the answer.
nlohmann::json search_then_answer(const testing::ChatRequest& request) {
  // The first request is answered with a web_search tool call for "rust" on YouTube, and any later
  // request with the final text.
  if (request.number == 1)
    return testing::tool_call_message("call_1", "web_search",
                                      {{"query", "rust"}, {"site", "youtube"}});
  return testing::text_message("Rust is a language.");
}

TEST_F(BrowserCommandFixture, RunTurnSearchesThroughTheDaemon) {
  testing::FakeChatService service(search_then_answer);
  testing::prepare_run_home(home.path(), service.base_url());
  // The session start's probe connects and says nothing; then the search.
  ScriptedDaemon daemon(socket, {{""}, {kLanded}, {kPage}});
  const RunResult result = talvoren({"-l", "error", "run"}, "what is rust?\nbye\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("Rust is a language."), std::string::npos) << result.out;

  const auto bodies = service.bodies();
  ASSERT_EQ(bodies.size(), 2u);
  std::vector<std::string> offered;
  // The first request body must offer both browser tools to the model.
  for (const auto& tool : bodies[0]["tools"]) offered.push_back(tool["function"]["name"]);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "web_search"), offered.end());
  EXPECT_NE(std::find(offered.begin(), offered.end(), "web_browse"), offered.end());
  // The tool result sent back to the model is the same report that `browser search` prints for the
  // same replies.
  const auto& last = bodies[1]["messages"].back();
  EXPECT_EQ(last["role"], "tool");
  EXPECT_EQ(last["tool_call_id"], "call_1");
  EXPECT_EQ(last["content"], kSearchReport);
  EXPECT_EQ(daemon.received().size(), 3u);
}

// What reaches the terminal: no control byte but line ends.
void expect_no_controls(const std::string& text, const std::string& where) {
  // Bytes of 0x80 and above pass, so UTF-8 multibyte text is allowed; only bytes below 0x20 (other
  // than '\n') and DEL fail.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || byte == '\n')
        << where << ": control byte " << int(byte) << " at " << i << " in " << text;
  }
}

TEST_F(BrowserCommandFixture, PagesReachTheTerminalWithoutControls) {
  // Every hostile text in the page's title, its URL and its snapshot.
  std::string all;
  std::string snapshot;
  // Each terminal case pairs a hostile `text` with the `shown` form expected on the terminal; all
  // of them are gathered into the URL, the title and one snapshot line each.
  for (const auto& c : testing::terminal_cases()) {
    all += c.text;
    snapshot += "- " + c.text + "\n";
  }
  // Dumping through nlohmann::json escapes the raw controls, so the reply itself stays a valid
  // single JSON line.
  const nlohmann::json page = {{"url", "https://page.test/" + all}, {"title", all}};
  const std::string landed = ok(page.dump());
  nlohmann::json snapped = page;
  snapped["snapshot"] = snapshot;
  const std::string shot = ok(snapped.dump());

  struct Printer {
    const char* name;
    std::vector<std::string> args;
  };
  for (const Printer& printer : {Printer{"browse", {"browser", "browse", "https://a.test/"}},
                                 Printer{"search", {"browser", "search", "rust"}}}) {
    SCOPED_TRACE(printer.name);
    // A fresh daemon for each printer: navigate gets `landed` and snapshot gets `shot`, for both
    // browse and search.
    ScriptedDaemon daemon(socket, {{landed}, {shot}});
    const RunResult result = talvoren(printer.args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    const std::string out = split_logs(result.out).rest;
    expect_no_controls(out, printer.name);
    for (const auto& c : testing::terminal_cases())
      EXPECT_NE(out.find("\n- " + c.shown + "\n"), std::string::npos) << c.name << "\n" << out;
  }

  // A daemon's failure text is shown without its controls too.
  ScriptedDaemon daemon(
      socket, {{R"({"id":"r","success":false,"error":)" + nlohmann::json(all).dump() + "}\n"}});
  const RunResult failed = talvoren({"browser", "browse", "https://a.test/"});
  EXPECT_EQ(failed.exit_code, 0);
  EXPECT_TRUE(failed.err.starts_with("Browse failed: ")) << failed.err;
  expect_no_controls(failed.err, "failure");
}

}  // namespace
}  // namespace talvoren
