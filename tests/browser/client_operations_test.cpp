/*
 * Tests BrowserClient's page operations against a ScriptedDaemon listening on the default session
 * socket under a temporary HOME. Each operation must send one expected command line and turn the
 * scripted reply into the expected result. Commands are compared with their generated id removed
 * by without_id. Results are rendered to one comparable string by the show overloads, errors as
 * their display text. Further tests cover typing with Enter as two exchanges, the health probe and
 * its logging, a large reply whose extra member no operation reads, and
 * PageSnapshot::extract_refs.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "browser/client.hpp"
#include "common/scripted_daemon.hpp"
#include "common/test_util.hpp"
#include "support/log.hpp"

namespace talvoren::browser {
namespace {

using testing::ScriptedDaemon;
using testing::ScriptedReply;

// The command as the daemon saw it, with its time-stamped id left out.
std::string without_id(const std::string& line) {
  // Sent lines begin {"id":"t…, and the search for the quote-comma starts at offset 7, just past
  // {"id":", so it finds the end of the id value. For {"id":"t42","action":"back"} it returns
  // {"action":"back"}; a line of another shape returns "bad: " plus the line, so the comparison
  // fails and shows it.
  const auto id_end = line.find("\",", 7);
  if (!line.starts_with(R"({"id":"t)") || id_end == std::string::npos) return "bad: " + line;
  return "{" + line.substr(id_end + 2);
}

// data is inserted as raw JSON text; the reply's id "r" differs from the one sent, and the cases
// pass with it.
std::string ok_reply(const std::string& data) {
  return R"({"id":"r","success":true,"data":)" + data + "}\n";
}

std::string show(const std::expected<NavigationResult, BrowserError>& r) {
  return r ? r->url + " | " + r->title : r.error().display();
}
// A missing screenshot shows as "-", so it can be told apart from an empty one.
std::string show(const std::expected<PageSnapshot, BrowserError>& r) {
  if (!r) return r.error().display();
  return r->snapshot + " | " + r->url + " | " + r->title + " | " + r->screenshot.value_or("-");
}
// For operations that may not return a page, a reply without one shows as "no snapshot".
std::string show(const std::expected<std::optional<PageSnapshot>, BrowserError>& r) {
  if (!r) return r.error().display();
  if (!*r) return "no snapshot";
  return show(std::expected<PageSnapshot, BrowserError>(**r));
}
std::string show(const std::expected<void, BrowserError>& r) {
  return r ? "done" : r.error().display();
}

// Members are built in declaration order: home exists before HOME is pointed at it and before
// socket is derived from its path.
class BrowserOperationsTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  std::filesystem::path socket = home.path() / ".camoufox-browser" / "default.sock";
};

// call runs one operation and renders it with show; reply is the scripted line; command and result
// are what the test expects.
struct OperationCase {
  const char* name;
  std::function<std::string(const BrowserClient&)> call;
  std::string reply;
  std::string command;  // as sent, id left out
  std::string result;
};
// The case's name, where the test list would otherwise show its bytes.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

class OperationTest : public BrowserOperationsTest,
                      public ::testing::WithParamInterface<OperationCase> {};

TEST_P(OperationTest, SendsItsCommandAndMapsTheReply) {
  const auto& c = GetParam();
  // One scripted reply allows one exchange, and received then holds exactly the lines the client
  // wrote.
  ScriptedDaemon daemon(socket, {{c.reply}});
  EXPECT_EQ(c.call(BrowserClient()), c.result);
  const auto received = daemon.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(without_id(received[0]), c.command + "\n");
}

// The cases show how reply data is read. Non-string url or title fall back to the requested url
// and an empty title. Missing snapshot fields read as empty and a non-string screenshot as "-",
// also when data is not an object. Click and type return no snapshot unless snapshot is a string.
// Search sends navigate with query, macro_name and a wait of 3000. Back ignores the reply's title.
// A failed reply passes its error text through, and a success without data is a missing-data
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, OperationTest,
    ::testing::Values(
        OperationCase{
            "Navigate", [](const BrowserClient& b) { return show(b.navigate("https://a.test/")); },
            ok_reply(R"({"url":"https://a.test/home","title":"A"})"),
            R"({"action":"navigate","url":"https://a.test/"})", "https://a.test/home | A"},
        OperationCase{"NavigateWithoutUrlKeepsTheRequested",
                      [](const BrowserClient& b) { return show(b.navigate("https://a.test/")); },
                      ok_reply(R"({"url":5,"title":7})"),
                      R"({"action":"navigate","url":"https://a.test/"})", "https://a.test/ | "},
        OperationCase{"Search",
                      [](const BrowserClient& b) { return show(b.search("@google", "cats")); },
                      ok_reply(R"({"url":"https://g.test/?q=cats","title":"cats"})"),
                      R"({"action":"navigate","query":"cats","macro_name":"@google","wait":3000})",
                      "https://g.test/?q=cats | cats"},
        OperationCase{
            "InteractiveSnapshot", [](const BrowserClient& b) { return show(b.snapshot(true)); },
            ok_reply(R"({"snapshot":"- link [e1]","url":"u","title":"t","screenshot":"png"})"),
            R"({"action":"snapshot","interactive":true,"compact":false})",
            "- link [e1] | u | t | png"},
        OperationCase{
            "SnapshotOfSparseData", [](const BrowserClient& b) { return show(b.snapshot(false)); },
            ok_reply(R"({"snapshot":"s","screenshot":1})"),
            R"({"action":"snapshot","interactive":false,"compact":false})", "s |  |  | -"},
        OperationCase{"SnapshotOfDataThatIsNoObject",
                      [](const BrowserClient& b) { return show(b.snapshot(false)); },
                      ok_reply(R"([1,2])"),
                      R"({"action":"snapshot","interactive":false,"compact":false})", " |  |  | -"},
        OperationCase{"ClickWithoutSnapshot",
                      [](const BrowserClient& b) { return show(b.click("e3")); },
                      ok_reply(R"({"snapshot":5})"),
                      R"({"action":"click","selector":"[ref=\"e3\"]"})", "no snapshot"},
        OperationCase{"ClickWithSnapshot",
                      [](const BrowserClient& b) { return show(b.click("e3")); },
                      ok_reply(R"({"snapshot":"page","url":"u","screenshot":"png"})"),
                      R"({"action":"click","selector":"[ref=\"e3\"]"})", "page | u |  | -"},
        OperationCase{"TypeWithoutEnter",
                      [](const BrowserClient& b) { return show(b.type_text("e4", "hi", false)); },
                      ok_reply("{}"), R"({"action":"fill","selector":"[ref=\"e4\"]","text":"hi"})",
                      "no snapshot"},
        OperationCase{"Press", [](const BrowserClient& b) { return show(b.press("Enter")); },
                      ok_reply("{}"), R"({"action":"press","text":"Enter"})", "done"},
        OperationCase{"Scroll", [](const BrowserClient& b) { return show(b.scroll("down", 0)); },
                      ok_reply("{}"), R"({"action":"scroll","direction":"down","amount":0})",
                      "done"},
        OperationCase{"BackNeverHasATitle",
                      [](const BrowserClient& b) { return show(b.go_back()); },
                      ok_reply(R"({"url":"u1","title":"T"})"), R"({"action":"back"})", "u1 | "},
        OperationCase{"Forward", [](const BrowserClient& b) { return show(b.go_forward()); },
                      ok_reply(R"({"url":"u2"})"), R"({"action":"forward"})", "u2 | "},
        OperationCase{"Reload", [](const BrowserClient& b) { return show(b.reload()); },
                      ok_reply(R"({})"), R"({"action":"reload"})", " | "},
        OperationCase{"DaemonFailurePassesThrough",
                      [](const BrowserClient& b) { return show(b.navigate("x")); },
                      R"({"id":"r","success":false,"error":"bad url","data":{}})"
                      "\n",
                      R"({"action":"navigate","url":"x"})", "Daemon error: bad url"},
        OperationCase{"MissingDataPassesThrough",
                      [](const BrowserClient& b) { return show(b.scroll("up", 3)); },
                      R"({"id":"r","success":true})"
                      "\n",
                      R"({"action":"scroll","direction":"up","amount":3})",
                      "Daemon response missing 'data' field"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BrowserOperationsTest, TypingWithEnterPressesAfterTheFill) {
  // The two scripted replies are taken in order: the first answers the fill, the second the press.
  ScriptedDaemon daemon(socket, {{ok_reply(R"({"snapshot":"filled"})")}, {ok_reply("{}")}});
  // The result is the fill's snapshot; the press's empty data adds nothing.
  EXPECT_EQ(show(BrowserClient().type_text("e2", "cats", true)), "filled |  |  | -");
  const auto received = daemon.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(without_id(received[0]), R"({"action":"fill","selector":"[ref=\"e2\"]","text":"cats"})"
                                     "\n");
  EXPECT_EQ(without_id(received[1]), R"({"action":"press","text":"Enter"})"
                                     "\n");
}

TEST_F(BrowserOperationsTest, TypingFailsWhenThePressFails) {
  ScriptedDaemon daemon(socket, {{ok_reply("{}")},
                                 {R"({"id":"r","success":false,"error":"no focus"})"
                                  "\n"}});
  // The fill succeeds, but the failed press makes the whole call fail with the press's error.
  EXPECT_EQ(show(BrowserClient().type_text("e2", "cats", true)), "Daemon error: no focus");
}

// Renders every health field, so one string comparison covers them all.
std::string show(const BrowserHealth& h) {
  return fmt::format("{} ok={} connected={} tabs={} sessions={}", h.engine, h.ok,
                     h.browser_connected, h.active_tabs, h.active_sessions);
}

TEST_F(BrowserOperationsTest, HealthWithoutSocketSendsNothing) {
  support::log::CaptureSink logs;
  // With no socket file, health returns its defaults without connecting, and nothing is logged.
  EXPECT_EQ(show(BrowserClient().health()), "camoufox ok=false connected=false tabs=0 sessions=0");
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(BrowserOperationsTest, HealthOfAnsweringDaemon) {
  // Health sends tab_list; three entries in tabs give tabs=3, and a daemon that answers counts as
  // one session.
  ScriptedDaemon daemon(socket, {{ok_reply(R"({"tabs":[{},{},{}]})")}});
  EXPECT_EQ(show(BrowserClient().health()), "camoufox ok=true connected=true tabs=3 sessions=1");
  EXPECT_EQ(without_id(daemon.received().at(0)), R"({"action":"tab_list"})"
                                                 "\n");
}

TEST_F(BrowserOperationsTest, HealthOfDaemonWithoutTabList) {
  // A tabs value that is not an array counts as zero tabs, while the daemon still counts as
  // connected.
  ScriptedDaemon daemon(socket, {{ok_reply(R"({"tabs":"none"})")}});
  EXPECT_EQ(show(BrowserClient().health()), "camoufox ok=true connected=true tabs=0 sessions=1");
}

TEST_F(BrowserOperationsTest, HealthOfFailingDaemonIsLogged) {
  support::log::CaptureSink logs;
  ScriptedDaemon daemon(socket, {{R"({"id":"r","success":false,"error":"no browser"})"
                                  "\n"}});
  // A reply with success false means the daemon was reached (ok=true) but not connected; this is
  // logged as a warning.
  EXPECT_EQ(show(BrowserClient().health()), "camoufox ok=true connected=false tabs=0 sessions=0");
  EXPECT_TRUE(logs.contains(support::log::Level::Warn,
                            "Health check daemon error: Daemon error: no browser"));
}

TEST_F(BrowserOperationsTest, HealthOfBrokenExchangeIsLoggedAtDebug) {
  support::log::CaptureSink logs;
  // An empty reply is a broken exchange: ok stays false, and the failure is logged only at debug
  // level.
  ScriptedDaemon daemon(socket, {{""}});
  EXPECT_EQ(show(BrowserClient().health()), "camoufox ok=false connected=false tabs=0 sessions=0");
  EXPECT_TRUE(logs.contains(support::log::Level::Debug,
                            "Health check failed: Daemon error: Empty response"));
}

// A daemon reply of some 478 KB whose data holds, beside what the operations
// read, a member of 10,000 small objects that none reads: keeping it would
// cost more than the data's bound, so it is let go, and every operation gets
// what it gets from the same reply without it, as does the DEBUG line.
TEST_F(BrowserOperationsTest, AReplyWithAHugeMemberNoneReadsWorksAsOneWithout) {
  std::string page;
  // The page text sits inside a JSON string, so its quotes and line ends are written escaped: \\\"
  // in C++ becomes \" in the JSON.
  for (int i = 1; i <= 2400; ++i) page += fmt::format("- link \\\"Item {}\\\" [e{}]\\n", i, i);
  // read holds every member the listed operations use: page text, url, title, screenshot, and a
  // tabs array for health.
  const std::string read = R"("snapshot":")" + page +
                           R"(","url":"https://a.test/","title":"A","screenshot":"iVBOR",)"
                           R"("tabs":[{"id":1},{"id":2},{"id":3}])";
  std::string objects = "[";
  for (int i = 0; i < 10000; ++i)
    objects += fmt::format(R"({}{{"ref":"e{}","role":"link","name":"x"}})", i ? "," : "", i);
  objects += "]";
  // The readable members alone, with the large member placed first, and with it placed last, so
  // its position within data cannot matter.
  const std::string replies[] = {
      ok_reply("{" + read + "}"),
      ok_reply(R"({"extra":)" + objects + "," + read + "}"),
      ok_reply("{" + read + R"(,"extra":)" + objects + "}"),
  };
  // Keeps the large reply near the size described above.
  EXPECT_GT(replies[1].size(), 470'000u);
  EXPECT_LT(replies[1].size(), 490'000u);
  using Call = std::function<std::string(const BrowserClient&)>;
  const std::pair<const char*, Call> operations[] = {
      {"snapshot", [](const BrowserClient& b) { return show(b.snapshot(true)); }},
      {"click", [](const BrowserClient& b) { return show(b.click("e1")); }},
      {"navigate", [](const BrowserClient& b) { return show(b.navigate("https://b.test/")); }},
      {"back", [](const BrowserClient& b) { return show(b.go_back()); }},
      {"health", [](const BrowserClient& b) { return show(b.health()); }},
  };
  for (const auto& [name, call] : operations) {
    SCOPED_TRACE(name);
    std::vector<std::string> results, debug_lines;
    for (const std::string& reply : replies) {
      // A fresh daemon and log sink for each reply, so the result and debug lines come from that
      // single exchange.
      ScriptedDaemon daemon(socket, {{reply}});
      support::log::CaptureSink logs("debug");
      results.push_back(call(BrowserClient()));
      for (const auto& record : logs.records())
        if (record.message.starts_with("camoufox IPC ← ")) debug_lines.push_back(record.message);
    }
    // Guards against all three replies failing alike, which would let the equalities below pass
    // without proving anything.
    EXPECT_FALSE(results[0].starts_with("Daemon error")) << results[0];
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    // Exactly one incoming-reply debug line per exchange, and it must read the same as for the
    // reply without the large member.
    ASSERT_EQ(debug_lines.size(), 3u);
    EXPECT_EQ(debug_lines[1], debug_lines[0]);
    EXPECT_EQ(debug_lines[2], debug_lines[0]);
  }
}

// The cases show that a reference is kept without its closing bracket, and only the first on each
// line counts. An opening with no closing bracket after it on the line, or a capital E, does not
// count. "[e]" gives "[e", and CRLF line ends are accepted. Duplicates are dropped, and the result
// is sorted as strings, so "[e10" comes before "[e2".
TEST(ExtractRefsTest, PicksTheFirstReferenceOfEachLineSorted) {
  struct Case {
    std::string snapshot;
    std::vector<std::string> refs;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"button [e1] then [e2]", {"[e1"}},
      {"a [e3]\nb [e1]\r\nc [e3]", {"[e1", "[e3"}},
      {"open [e5 no close\n[E5]\n]before [e6", {}},
      {"x [e2]\ny [e10]", {"[e10", "[e2"}},
      {"[e]\n[e7] tail", {"[e", "[e7"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PageSnapshot::extract_refs(c.snapshot), c.refs) << c.snapshot;
}

TEST(ExtractRefsTest, LargePageStaysFast) {
  // Every reference twice, so duplicates are dropped across the whole page.
  constexpr int kRefs = 100000;
  std::string snapshot;
  // Two passes write 200,000 lines holding 100,000 distinct references.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < kRefs; ++i) snapshot += fmt::format("- link \"x\" [e{}]\n", i);
  const auto start = std::chrono::steady_clock::now();
  const auto refs = PageSnapshot::extract_refs(snapshot);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_EQ(refs.size(), static_cast<std::size_t>(kRefs));
  // String order puts "[e10" right after "[e1" and "[e99999" last.
  EXPECT_EQ(refs.front(), "[e0");
  EXPECT_EQ(refs[1], "[e1");
  EXPECT_EQ(refs[2], "[e10");
  EXPECT_EQ(refs.back(), "[e99999");
}

}  // namespace
}  // namespace talvoren::browser
