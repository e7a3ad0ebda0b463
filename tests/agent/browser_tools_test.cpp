// The web_search and web_browse tools against a scripted daemon on the
// session's socket: the exact commands each call sends (or that it sends
// none) and the exact text it returns.
#include "agent/browser_tools.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>

#include "agent/list_notation.hpp"
#include "agent/tool_executor.hpp"
#include "common/scripted_daemon.hpp"
#include "common/test_util.hpp"
#include "support/log.hpp"

namespace talvoren::agent {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::ScriptedDaemon;
using testing::ScriptedReply;

// A successful daemon reply with `data` as its payload, ending in a newline like every reply line
// the scripted daemon sends.
std::string ok(const std::string& data) {
  return R"({"id":"r","success":true,"data":)" + data + "}\n";
}
// A failed daemon reply. The error text is inserted unescaped, so it must hold no quote or
// backslash.
std::string failed(const std::string& error) {
  return R"({"id":"r","success":false,"error":")" + error + "\"}\n";
}

// A search landing and a page whose snapshot and address differ from it.
const std::string kLanded = ok(R"({"url":"https://results.test/?q=1","title":"Results"})");
// A snapshot page whose refs appear as e2 then e1. The expected reports list them as ["[e1",
// "[e2"], which shows that the refs come out sorted.
const std::string kPage =
    ok(R"({"snapshot":"- link \"One\" [e2]\n- button [e1]","url":"https://page.test/",)"
       R"("title":"Page"})");
// Success with an empty data object, used for actions whose reply content the tools ignore.
const std::string kDone = ok("{}");

// The navigate command a search sends. The caller passes the query already JSON-quoted, and the
// command always carries a wait of 3000.
std::string search_command(std::string_view query_json, std::string_view macro) {
  return fmt::format(R"({{"action":"navigate","query":{},"macro_name":"{}","wait":3000}})",
                     query_json, macro);
}
// A search asks for an interactive snapshot, while web_browse asks for a plain one (next
// constant).
const std::string kInteractiveSnapshot =
    R"({"action":"snapshot","interactive":true,"compact":false})";
const std::string kPlainSnapshot = R"({"action":"snapshot","interactive":false,"compact":false})";

// The expected search report for kLanded followed by kPage. The site label and the query go in
// unquoted.
std::string search_report(std::string_view site, std::string_view query) {
  return fmt::format(
      "## {} Search Results\n\n**Query:** {}\n**Page:** https://results.test/?q=1\n**Title:** "
      "Results\n\n**Snapshot content:**\n- link \"One\" [e2]\n- button [e1]\n\n**Available "
      "element refs:** [\"[e1\", \"[e2\"]\n\n*Use `web_browse` to interact with specific "
      "results.*",
      site, query);
}

// The expected web_browse report for kPage, where the address comes from the snapshot reply rather
// than from the url argument.
const std::string kPageReport =
    "## Page Snapshot\n\n**URL:** https://page.test/\n\n**Snapshot:**\n- link \"One\" [e2]\n- "
    "button [e1]\n\n**Element refs:** [\"[e1\", \"[e2\"]\n\n*Use `web_browse` with "
    "action=\"click\" and element_ref to interact with elements.*";

// The report cap the cut tests assume: 1 << 20 = 1048576 bytes.
constexpr std::size_t kCap = std::size_t{1} << 20;

// The note placed after a cut snapshot. It carries the length of the uncut report, not the length
// of the page.
std::string truncation_note(std::size_t whole_length) {
  return fmt::format("\n\n--- Output truncated ({} chars, cap {}) ---", whole_length, kCap);
}

// Takes the refs by value so that callers can pass brace lists directly.
std::string refs_line(std::vector<std::string> refs) { return list_notation(refs); }

// How a tool frames a page: the lines before it, with `shown` (the search's
// landing title, or the page's address) in them, and the lines after it.
struct Framing {
  // Names the SCOPED_TRACE of each framing in the cut tests.
  const char* name;
  // Selects which tool report_of drives, and whether `shown` is sent as the landing title or as
  // the page address.
  bool search;
  // The `shown` value the cut tests use.
  std::string shown_by_default;
  std::string head_before;
  std::string head_after;
  std::string refs_label;
  std::string usage;

  // Everything in a report before the snapshot text.
  std::string head(std::string_view shown) const {
    return head_before + std::string(shown) + head_after;
  }
  // The whole report of a page that the tool does not cut.
  std::string whole(std::string_view shown, std::string_view page,
                    std::vector<std::string> refs) const {
    // Laid out as head, page, refs label, refs list, usage line.
    return head(shown) + std::string(page) + refs_label + refs_line(std::move(refs)) + usage;
  }
  // The room for the kept part of a snapshot and its references line, in
  // the report of a page whose whole report is `whole_length` long.
  std::size_t room(std::string_view shown, std::size_t whole_length) const {
    // The bytes left in a cut report for the kept snapshot and its refs list together. Example: if
    // the head, note, label and usage added up to 300 bytes, room would be 1048576 - 300 =
    // 1048276.
    return kCap - head(shown).size() - truncation_note(whole_length).size() - refs_label.size() -
           usage.size();
  }
  // A cut report: the kept start of the page, then the note, then the refs found in the kept part
  // only, then the usage line. The note comes before the refs, not at the end.
  std::string cut(std::string_view shown, std::string_view page, std::size_t kept,
                  std::vector<std::string> kept_refs, std::size_t whole_length) const {
    return head(shown) + std::string(page.substr(0, kept)) + truncation_note(whole_length) +
           refs_label + refs_line(std::move(kept_refs)) + usage;
  }
};

// One framing per tool. Each text must match that tool's output byte for byte.
const Framing kFramings[] = {
    {"web_browse", false, "https://page.test/", "## Page Snapshot\n\n**URL:** ",
     "\n\n**Snapshot:**\n", "\n\n**Element refs:** ",
     "\n\n*Use `web_browse` with action=\"click\" and element_ref to interact with elements.*"},
    {"web_search", true, "Results",
     "## Google Search Results\n\n**Query:** q\n**Page:** https://results.test/?q=1\n**Title:** ",
     "\n\n**Snapshot content:**\n", "\n\n**Available element refs:** ",
     "\n\n*Use `web_browse` to interact with specific results.*"},
};

// One tool call: its arguments, the daemon's scripted replies, the commands expected to arrive,
// and the expected result text.
struct ToolCase {
  const char* name;
  Json args;
  std::vector<ScriptedReply> replies;  // one per command expected
  std::vector<std::string> commands;   // as received, ids left out
  std::string result;                  // the report, or "error: " and the message
  // Only the snapshot-timeout case lowers this, so that a reply delayed by 5 s misses the limit.
  std::chrono::milliseconds reply_timeout = 2s;
};

// Shows the case name in test output instead of the case's bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class BrowserToolsTest : public ::testing::Test {
 protected:
  // The default client targets the default session, and the tests rely on it reaching `socket`
  // under the temporary HOME.
  browser::BrowserClient client(std::chrono::milliseconds reply_timeout = 2s) const {
    browser::BrowserClient made;
    made.timeout = reply_timeout;
    return made;
  }

  // Runs one case against a daemon scripted with its replies.
  void check(Tool& tool, const ToolCase& c) {
    std::string text;
    std::vector<std::string> commands;
    {
      // The daemon exists only for this one call and for reading what it received.
      ScriptedDaemon daemon(socket, c.replies);
      auto result = tool.execute(c.args);
      // Success and failure are folded into one string, so each case states a single expected
      // result.
      text = result ? *result : "error: " + result.error();
      // Request ids are left out before comparing, so only the command content is checked.
      for (const auto& line : daemon.received()) commands.push_back(testing::without_id(line));
    }
    std::vector<std::string> expected;
    // Received lines keep their newline terminator, so the expected commands get one too.
    for (const auto& command : c.commands) expected.push_back(command + "\n");
    EXPECT_EQ(commands, expected);
    EXPECT_EQ(text, c.result);
  }

  // The report of the tool `framing` names on the page `page`, with
  // `shown` as the search's landing title or the page's address.
  std::string report_of(const Framing& framing, const std::string& page, const std::string& shown);

  // Only records under the browser tools log target, so logs from the client or the registry do
  // not count.
  std::vector<std::string> tool_log_lines() const {
    std::vector<std::string> lines;
    for (const auto& record : logs.records())
      if (record.target == kBrowserToolsLogTarget) lines.push_back(record.message);
    return lines;
  }

  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  // The socket path both the scripted daemon and the default client use.
  std::filesystem::path socket = home.path() / ".camoufox-browser" / "default.sock";
  support::log::CaptureSink logs;
};

class WebSearchTest : public BrowserToolsTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(WebSearchTest, SendsTheSearchAndReports) {
  const ToolCase& c = GetParam();
  WebSearchTool tool(client(c.reply_timeout));
  check(tool, c);
  // The INFO line comes once a search is sent, and only then.
  const auto lines = tool_log_lines();
  // Cases refused before any command is sent must not log. Each case that sends a search logs
  // exactly one INFO line.
  if (c.commands.empty()) {
    EXPECT_TRUE(lines.empty());
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("web_search: searching ")) << lines[0];
  }
}

// Site names match regardless of case, including full Unicode lower-casing (see the Kelvin case).
// An unlisted, empty or non-string site falls back to the default search macro. The query must be
// a non-empty string, but blanks alone are sent as given. Arguments that are not an object get the
// same refusal. A failure reply without error text reads "Unknown error", and a closed connection
// reads "Empty response".
INSTANTIATE_TEST_SUITE_P(
    Cases, WebSearchTest,
    ::testing::Values(
        ToolCase{"OnlyAQuery",
                 {{"query", "rust"}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("rust")", "@google_search"), kInteractiveSnapshot},
                 search_report("Google", "rust")},
        ToolCase{"UpperCaseX",
                 {{"query", "rust"}, {"site", "X"}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("rust")", "@twitter_search"), kInteractiveSnapshot},
                 search_report("Twitter/X", "rust")},
        ToolCase{"Twitter",
                 {{"query", "rust"}, {"site", "twitter"}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("rust")", "@twitter_search"), kInteractiveSnapshot},
                 search_report("Twitter/X", "rust")},
        ToolCase{"YouTubeMixedCase",
                 {{"query", "Rust Lang"}, {"site", "YouTube"}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("Rust Lang")", "@youtube_search"), kInteractiveSnapshot},
                 search_report("YouTube", "Rust Lang")},
        ToolCase{"WikipediaInCapitals",
                 {{"query", "rust"}, {"site", "WIKIPEDIA"}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("rust")", "@wikipedia_search"), kInteractiveSnapshot},
                 search_report("Wikipedia", "rust")},
        // The Kelvin sign lower-cases to "k" only under full Unicode rules.
        ToolCase{"KelvinSignInLinkedIn",
                 {{"query", "rust"}, {"site", "LIN\u212AEDIN"}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("rust")", "@linkedin_search"), kInteractiveSnapshot},
                 search_report("LinkedIn", "rust")},
        ToolCase{"UnlistedSite",
                 {{"query", "rust"}, {"site", "bing"}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("rust")", "@google_search"), kInteractiveSnapshot},
                 search_report("Google", "rust")},
        ToolCase{"EmptySite",
                 {{"query", "rust"}, {"site", ""}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("rust")", "@google_search"), kInteractiveSnapshot},
                 search_report("Google", "rust")},
        ToolCase{"NumberSite",
                 {{"query", "rust"}, {"site", 7}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("rust")", "@google_search"), kInteractiveSnapshot},
                 search_report("Google", "rust")},
        ToolCase{"BlanksOnlyQueryIsSentAsItIs",
                 {{"query", "   "}},
                 {{kLanded}, {kPage}},
                 {search_command(R"("   ")", "@google_search"), kInteractiveSnapshot},
                 search_report("Google", "   ")},
        ToolCase{"MissingQuery", {{"site", "youtube"}}, {}, {}, "error: query is required"},
        ToolCase{"NumberQuery", {{"query", 42}}, {}, {}, "error: query is required"},
        ToolCase{"EmptyQuery", {{"query", ""}}, {}, {}, "error: query is required"},
        ToolCase{"NullQuery", {{"query", nullptr}}, {}, {}, "error: query is required"},
        ToolCase{"ArgumentsNotAnObject", Json::array({"rust"}), {}, {}, "error: query is required"},
        ToolCase{"DaemonFailsWithoutText",
                 {{"query", "rust"}},
                 {{R"({"id":"r","success":false})"
                   "\n"}},
                 {search_command(R"("rust")", "@google_search")},
                 "error: Search failed: Daemon error: Unknown error"},
        ToolCase{"DaemonClosesWithoutReply",
                 {{"query", "rust"}},
                 {{""}},
                 {search_command(R"("rust")", "@google_search")},
                 "error: Search failed: Daemon error: Empty response"},
        ToolCase{"SnapshotFails",
                 {{"query", "rust"}},
                 {{kLanded}, {failed("no page")}},
                 {search_command(R"("rust")", "@google_search"), kInteractiveSnapshot},
                 "error: Failed to get snapshot: Daemon error: no page"}),
    [](const auto& p) { return std::string(p.param.name); });

// The INFO line carries the site label and the query in single quotes.
TEST_F(BrowserToolsTest, SearchLogsTheSiteAndTheQuery) {
  WebSearchTool tool(client());
  check(tool, {"",
               {{"query", "Rust Lang"}, {"site", "X"}},
               {{kLanded}, {kPage}},
               {search_command(R"("Rust Lang")", "@twitter_search"), kInteractiveSnapshot},
               search_report("Twitter/X", "Rust Lang")});
  EXPECT_TRUE(
      logs.contains(support::log::Level::Info, "web_search: searching Twitter/X for 'Rust Lang'"));
}

// The refs list is checked against odd snapshot text, with each case sending the search and then
// the given snapshot.
TEST_F(BrowserToolsTest, SearchReportsByteForByte) {
  struct ReportCase {
    const char* snapshot_json;
    std::string report_tail;  // from the snapshot text on
  };
  // Traced cases: an empty snapshot gives "[]". In "a [e12]\nb [e3] [e4]\r\nc [e12]\nd [e7" only
  // "[e12" and "[e3" are listed: the repeat is dropped, "[e4" after "[e3" on the same line is not
  // taken, and "[e7" has no closing bracket. A ref runs from its "[e" up to but not including the
  // next "]", so quotes, tabs and combining marks inside it are kept and then escaped in the list.
  const ReportCase cases[] = {
      {R"("")", "\n\n**Available element refs:** []"},
      {R"("a [e12]\nb [e3] [e4]\r\nc [e12]\nd [e7")",
       "a [e12]\nb [e3] [e4]\r\nc [e12]\nd [e7\n\n**Available element refs:** [\"[e12\", \"[e3\"]"},
      {R"("x [e1\"\\\t\u0301y]")",
       "x [e1\"\\\t\u0301y]\n\n**Available element refs:** [\"[e1\\\"\\\\\\t\\u{301}y\"]"},
  };
  for (const auto& c : cases) {
    WebSearchTool tool(client());
    check(tool, {"",
                 {{"query", "q"}},
                 {{kLanded}, {ok(std::string(R"({"snapshot":)") + c.snapshot_json + "}")}},
                 {search_command(R"("q")", "@google_search"), kInteractiveSnapshot},
                 "## Google Search Results\n\n**Query:** q\n**Page:** https://results.test/?q=1\n"
                 "**Title:** Results\n\n**Snapshot content:**\n" +
                     c.report_tail + "\n\n*Use `web_browse` to interact with specific results.*"});
  }
}

// With no daemon listening, connecting to the socket fails with ENOENT, shown as "(os error 2)"
// after the IO error text.
TEST_F(BrowserToolsTest, SearchWithoutDaemonFailsWithTheSocketError) {
  WebSearchTool tool(client());
  const auto result = tool.execute({{"query", "rust"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Search failed: IO error: No such file or directory (os error 2)");
}

// Element refs are sent as a `[ref="..."]` selector and are never looked up in a snapshot first.
std::string click_command(std::string_view ref) {
  return fmt::format(R"({{"action":"click","selector":"[ref=\"{}\"]"}})", ref);
}
std::string fill_command(std::string_view ref, std::string_view text) {
  return fmt::format(R"({{"action":"fill","selector":"[ref=\"{}\"]","text":"{}"}})", ref, text);
}
// Sent after a fill only when press_enter is the JSON value true.
const std::string kPress = R"({"action":"press","text":"Enter"})";
std::string scroll_command(std::string_view direction, unsigned amount) {
  return fmt::format(R"({{"action":"scroll","direction":"{}","amount":{}}})", direction, amount);
}
// The navigate command for kUrl, sent when the action is navigate or is not a string.
const std::string kNavigate = R"({"action":"navigate","url":"https://a.test/"})";
const char* const kUrl = "https://a.test/";

class WebBrowseTest : public BrowserToolsTest, public ::testing::WithParamInterface<ToolCase> {};

// web_browse never logs under the tools' target, for any case.
TEST_P(WebBrowseTest, ActsAndReportsThePage) {
  const ToolCase& c = GetParam();
  WebBrowseTool tool(client(c.reply_timeout));
  check(tool, c);
  EXPECT_TRUE(tool_log_lines().empty());
}

// Action names match regardless of case (CLICK, Forward), but " click" with a leading blank is not
// recognized. A number action counts as navigate, while an empty or unknown action sends only the
// snapshot. Refresh is sent as "reload", and the direction is passed through as given. A negative,
// fractional or text amount becomes 500. 4294967297 is 2^32 + 1, and keeping its low 32 bits gives
// 1.
INSTANTIATE_TEST_SUITE_P(
    Actions, WebBrowseTest,
    ::testing::Values(
        ToolCase{"OnlyAUrlNavigates",
                 {{"url", kUrl}},
                 {{kDone}, {kPage}},
                 {kNavigate, kPlainSnapshot},
                 kPageReport},
        ToolCase{"NumberActionNavigates",
                 {{"url", kUrl}, {"action", 5}},
                 {{kDone}, {kPage}},
                 {kNavigate, kPlainSnapshot},
                 kPageReport},
        ToolCase{"UrlIsSentUnchanged",
                 {{"url", " not a url "}, {"action", "navigate"}},
                 {{kDone}, {kPage}},
                 {R"({"action":"navigate","url":" not a url "})", kPlainSnapshot},
                 kPageReport},
        ToolCase{"UpperCaseClick",
                 {{"url", kUrl}, {"action", "CLICK"}, {"element_ref", "e5"}},
                 {{kDone}, {kPage}},
                 {click_command("e5"), kPlainSnapshot},
                 kPageReport},
        ToolCase{"TypeWithEmptyText",
                 {{"url", kUrl}, {"action", "type"}, {"element_ref", "e3"}, {"text", ""}},
                 {{kDone}, {kPage}},
                 {fill_command("e3", ""), kPlainSnapshot},
                 kPageReport},
        ToolCase{"TypeAndPressEnter",
                 {{"url", kUrl},
                  {"action", "type"},
                  {"element_ref", "e3"},
                  {"text", "rust"},
                  {"press_enter", true}},
                 {{kDone}, {kDone}, {kPage}},
                 {fill_command("e3", "rust"), kPress, kPlainSnapshot},
                 kPageReport},
        ToolCase{"PressEnterAsTextDoesNotPress",
                 {{"url", kUrl},
                  {"action", "type"},
                  {"element_ref", "e3"},
                  {"text", "rust"},
                  {"press_enter", "true"}},
                 {{kDone}, {kPage}},
                 {fill_command("e3", "rust"), kPlainSnapshot},
                 kPageReport},
        ToolCase{"PressEnterAsOneDoesNotPress",
                 {{"url", kUrl},
                  {"action", "type"},
                  {"element_ref", "e3"},
                  {"text", "rust"},
                  {"press_enter", 1}},
                 {{kDone}, {kPage}},
                 {fill_command("e3", "rust"), kPlainSnapshot},
                 kPageReport},
        ToolCase{"ScrollDefaults",
                 {{"url", kUrl}, {"action", "scroll"}},
                 {{kDone}, {kPage}},
                 {scroll_command("down", 500), kPlainSnapshot},
                 kPageReport},
        ToolCase{"ScrollNegativeAmount",
                 {{"url", kUrl}, {"action", "scroll"}, {"amount", -200}},
                 {{kDone}, {kPage}},
                 {scroll_command("down", 500), kPlainSnapshot},
                 kPageReport},
        ToolCase{"ScrollFractionAmount",
                 {{"url", kUrl}, {"action", "scroll"}, {"amount", 2.5}},
                 {{kDone}, {kPage}},
                 {scroll_command("down", 500), kPlainSnapshot},
                 kPageReport},
        ToolCase{"ScrollTextAmount",
                 {{"url", kUrl}, {"action", "scroll"}, {"amount", "300"}},
                 {{kDone}, {kPage}},
                 {scroll_command("down", 500), kPlainSnapshot},
                 kPageReport},
        ToolCase{"ScrollAmountKeepsLow32Bits",
                 {{"url", kUrl}, {"action", "scroll"}, {"amount", 4294967297ULL}},
                 {{kDone}, {kPage}},
                 {scroll_command("down", 1), kPlainSnapshot},
                 kPageReport},
        ToolCase{"ScrollDirectionAsGiven",
                 {{"url", kUrl}, {"action", "scroll"}, {"direction", "UP"}, {"amount", 120}},
                 {{kDone}, {kPage}},
                 {scroll_command("UP", 120), kPlainSnapshot},
                 kPageReport},
        ToolCase{"Back",
                 {{"url", kUrl}, {"action", "back"}},
                 {{kDone}, {kPage}},
                 {R"({"action":"back"})", kPlainSnapshot},
                 kPageReport},
        ToolCase{"Forward",
                 {{"url", kUrl}, {"action", "Forward"}},
                 {{kDone}, {kPage}},
                 {R"({"action":"forward"})", kPlainSnapshot},
                 kPageReport},
        ToolCase{"RefreshReloads",
                 {{"url", kUrl}, {"action", "refresh"}},
                 {{kDone}, {kPage}},
                 {R"({"action":"reload"})", kPlainSnapshot},
                 kPageReport},
        // Words outside the table send no action, only the snapshot.
        ToolCase{"UnknownAction",
                 {{"url", kUrl}, {"action", "zoom"}},
                 {{kPage}},
                 {kPlainSnapshot},
                 kPageReport},
        ToolCase{"EmptyAction",
                 {{"url", kUrl}, {"action", ""}},
                 {{kPage}},
                 {kPlainSnapshot},
                 kPageReport},
        ToolCase{"ClickWithLeadingBlank",
                 {{"url", kUrl}, {"action", " click"}, {"element_ref", "e5"}},
                 {{kPage}},
                 {kPlainSnapshot},
                 kPageReport}),
    [](const auto& p) { return std::string(p.param.name); });

// The url is checked first, even for actions that do not navigate. For type, element_ref is
// checked before text, and none of these cases sends anything.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WebBrowseTest,
    ::testing::Values(
        ToolCase{"NoUrl", {{"action", "navigate"}}, {}, {}, "error: url is required"},
        ToolCase{"EmptyUrl", {{"url", ""}}, {}, {}, "error: url is required"},
        ToolCase{"NumberUrl", {{"url", 5}}, {}, {}, "error: url is required"},
        ToolCase{"BackWithoutUrl", {{"action", "back"}}, {}, {}, "error: url is required"},
        ToolCase{"UnknownActionWithoutUrl", {{"action", "zoom"}}, {}, {}, "error: url is required"},
        ToolCase{"ArgumentsNotAnObject", Json("https://a.test/"), {}, {}, "error: url is required"},
        ToolCase{"ClickWithoutRef",
                 {{"url", kUrl}, {"action", "click"}},
                 {},
                 {},
                 "error: element_ref is required for click action"},
        ToolCase{"TypeWithoutRefOrText",
                 {{"url", kUrl}, {"action", "type"}},
                 {},
                 {},
                 "error: element_ref is required for type action"},
        ToolCase{"TypeWithoutText",
                 {{"url", kUrl}, {"action", "type"}, {"element_ref", "e3"}},
                 {},
                 {},
                 "error: text is required for type action"}),
    [](const auto& p) { return std::string(p.param.name); });

// Each action has its own error prefix, and a failed Enter press after a fill is still reported as
// "Type failed". A success reply with no data field fails too. In the last case the snapshot reply
// comes after 5 s, past the 200 ms reply timeout.
INSTANTIATE_TEST_SUITE_P(
    Failures, WebBrowseTest,
    ::testing::Values(ToolCase{"Navigate",
                               {{"url", kUrl}},
                               {{failed("boom")}},
                               {kNavigate},
                               "error: Navigation failed: Daemon error: boom"},
                      ToolCase{"Click",
                               {{"url", kUrl}, {"action", "click"}, {"element_ref", "e5"}},
                               {{failed("boom")}},
                               {click_command("e5")},
                               "error: Click failed: Daemon error: boom"},
                      ToolCase{"TypeFill",
                               {{"url", kUrl},
                                {"action", "type"},
                                {"element_ref", "e3"},
                                {"text", "x"},
                                {"press_enter", true}},
                               {{failed("boom")}},
                               {fill_command("e3", "x")},
                               "error: Type failed: Daemon error: boom"},
                      ToolCase{"TypePress",
                               {{"url", kUrl},
                                {"action", "type"},
                                {"element_ref", "e3"},
                                {"text", "x"},
                                {"press_enter", true}},
                               {{kDone}, {failed("boom")}},
                               {fill_command("e3", "x"), kPress},
                               "error: Type failed: Daemon error: boom"},
                      ToolCase{"Scroll",
                               {{"url", kUrl}, {"action", "scroll"}},
                               {{failed("boom")}},
                               {scroll_command("down", 500)},
                               "error: Scroll failed: Daemon error: boom"},
                      ToolCase{"BackWithoutData",
                               {{"url", kUrl}, {"action", "back"}},
                               {{R"({"id":"r","success":true})"
                                 "\n"}},
                               {R"({"action":"back"})"},
                               "error: Go back failed: Daemon response missing 'data' field"},
                      ToolCase{"Forward",
                               {{"url", kUrl}, {"action", "forward"}},
                               {{failed("boom")}},
                               {R"({"action":"forward"})"},
                               "error: Go forward failed: Daemon error: boom"},
                      ToolCase{"Refresh",
                               {{"url", kUrl}, {"action", "refresh"}},
                               {{failed("boom")}},
                               {R"({"action":"reload"})"},
                               "error: Refresh failed: Daemon error: boom"},
                      ToolCase{"DaemonClosesWithoutReply",
                               {{"url", kUrl}},
                               {{""}},
                               {kNavigate},
                               "error: Navigation failed: Daemon error: Empty response"},
                      ToolCase{"SnapshotPastTheReplyTimeout",
                               {{"url", kUrl}, {"action", "back"}},
                               {{kDone}, {kPage, 5s}},
                               {R"({"action":"back"})", kPlainSnapshot},
                               "error: Failed to get snapshot: Daemon error: Response timeout",
                               200ms}),
    [](const auto& p) { return std::string(p.param.name); });

// The "zoom" action sends only the snapshot, so one reply is enough. When the reply's url is empty
// (case 1) or absent (case 3), the url argument is shown as the address.
TEST_F(BrowserToolsTest, BrowseReportsByteForByte) {
  struct ReportCase {
    const char* snapshot_json;
    std::string report;
  };
  const std::string tail =
      "\n\n*Use `web_browse` with action=\"click\" and element_ref to interact with elements.*";
  const ReportCase cases[] = {
      // An empty snapshot, and the url argument standing in for its address.
      {R"({"snapshot":"","url":""})",
       "## Page Snapshot\n\n**URL:** https://a.test/\n\n**Snapshot:**\n\n\n**Element refs:** []" +
           tail},
      {R"({"snapshot":"[e12] a\n[e3]\n[e12] again","url":"https://b.test/"})",
       "## Page Snapshot\n\n**URL:** https://b.test/\n\n**Snapshot:**\n[e12] a\n[e3]\n[e12] "
       "again\n\n**Element refs:** [\"[e12\", \"[e3\"]" +
           tail},
      {R"({"snapshot":"x [e1\"\\\t\u0301y]"})",
       "## Page Snapshot\n\n**URL:** https://a.test/\n\n**Snapshot:**\nx [e1\"\\\t\u0301y]\n\n"
       "**Element refs:** [\"[e1\\\"\\\\\\t\\u{301}y\"]" +
           tail},
  };
  for (const auto& c : cases) {
    WebBrowseTool tool(client());
    check(tool, {"",
                 {{"url", kUrl}, {"action", "zoom"}},
                 {{ok(c.snapshot_json)}},
                 {kPlainSnapshot},
                 c.report});
  }
}

// The daemon is scripted for each framing. For a search, `shown` goes in as the landing title; for
// web_browse, it goes in as the snapshot's url.
std::string BrowserToolsTest::report_of(const Framing& framing, const std::string& page,
                                        const std::string& shown) {
  std::expected<std::string, std::string> result;
  if (framing.search) {
    const std::string landed =
        ok(Json{{"url", "https://results.test/?q=1"}, {"title", shown}}.dump());
    ScriptedDaemon daemon(socket, {{landed}, {ok(Json{{"snapshot", page}}.dump())}});
    WebSearchTool tool(client());
    result = tool.execute({{"query", "q"}});
  } else {
    ScriptedDaemon daemon(socket, {{kDone}, {ok(Json{{"snapshot", page}, {"url", shown}}.dump())}});
    WebBrowseTool tool(client());
    result = tool.execute({{"url", kUrl}});
  }
  return result ? *result : "error: " + result.error();
}

// A page whose report would pass 1 MiB is cut inside its snapshot, on a
// character, so that the report still ends with its references line and
// its usage line and stays within 1 MiB; the references line names only
// those in the part kept.
TEST_F(BrowserToolsTest, APageOverTheCapIsCutInsideItsSnapshot) {
  // 2 MiB, twice the cap, so every report built from this page must be cut.
  constexpr std::size_t kPageSize = std::size_t{2} << 20;
  const std::string lead = "- link [e7]\n- link [e8]\n";
  // Fills the page to its size, with one more reference after the cut.
  const auto rest = [&](std::size_t so_far) {
    const std::string later = "\n- link [e9]\n";
    return later + std::string(kPageSize - so_far - later.size(), 'y');
  };
  for (const Framing& framing : kFramings) {
    const std::string& shown = framing.shown_by_default;
    SCOPED_TRACE(framing.name);
    // The report length depends only on the page size and the refs list. A page of 'p' of the same
    // size with the same three refs therefore has the same uncut length as the real page.
    const std::size_t whole_length =
        framing.whole(shown, std::string(kPageSize, 'p'), {"[e7", "[e8", "[e9"}).size();
    const std::size_t room = framing.room(shown, whole_length);

    // The cut splits a two-byte character: the character goes.
    {
      // cut is the snapshot room left once the refs list for e7 and e8 is placed. The page reaches
      // cut - 1 bytes, and then the two-byte character occupies bytes cut - 1 and cut, so keeping
      // cut bytes would split it. Only cut - 1 bytes are kept, and the report ends one byte short
      // of the cap.
      const std::size_t cut = room - refs_line({"[e7", "[e8"}).size();
      std::string page = lead + std::string(cut - 1 - lead.size(), 'x') + "\xc3\xa9";
      page += rest(page.size());
      const std::string report = report_of(framing, page, shown);
      EXPECT_EQ(report, framing.cut(shown, page, cut - 1, {"[e7", "[e8"}, whole_length));
      EXPECT_EQ(report.size(), kCap - 1);
    }
    // The cut falls between a reference and its closing bracket: that
    // reference is not named, and the report fills the cap exactly.
    {
      // "- link [e7]\n" is 12 bytes, the x's add cut - 16, and " [e8" adds 4, so the first cut
      // bytes end on "[e8" without its "]". That ref is not counted, the list holds only e7, and
      // the report fills the cap exactly.
      const std::size_t cut = room - refs_line({"[e7"}).size();
      std::string page = "- link [e7]\n" + std::string(cut - 16, 'x') + " [e8";
      // The "+ 1" counts the "]" that comes before the padding.
      page += "]" + rest(page.size() + 1);
      const std::string report = report_of(framing, page, shown);
      EXPECT_EQ(report, framing.cut(shown, page, cut, {"[e7"}, whole_length));
      EXPECT_EQ(report.size(), kCap);
    }
  }
}

// The cases beside the cut inside the snapshot: a report of exactly 1 MiB
// is whole, one byte more cuts it; a page of nothing but references keeps
// as much as fits with its references line; a head of 1 MiB leaves no room
// for any of the page, and the report is cut at its end.
TEST_F(BrowserToolsTest, TheCutAtItsEdges) {
  for (const Framing& framing : kFramings) {
    const std::string& shown = framing.shown_by_default;
    SCOPED_TRACE(framing.name);
    const std::string lead = "- link [e7]\n";
    // around is the uncut report length for the lead alone. Padding with kCap - around x's makes
    // the whole report exactly kCap bytes.
    const std::size_t around = framing.whole(shown, lead, {"[e7"}).size();

    const std::string fills = lead + std::string(kCap - around, 'x');
    EXPECT_EQ(report_of(framing, fills, shown), framing.whole(shown, fills, {"[e7"}));

    const std::string passes = fills + "x";
    // One more page byte makes the uncut report kCap + 1 long, which sets the note's number and so
    // its length.
    const std::size_t whole_length = kCap + 1;
    const std::size_t kept = framing.room(shown, whole_length) - refs_line({"[e7"}).size();
    EXPECT_EQ(report_of(framing, passes, shown),
              framing.cut(shown, passes, kept, {"[e7"}, whole_length));

    // Every line of this page is a ref, so the refs list grows with the kept part. The checks are
    // bounds rather than one exact cut: the report stays within the cap, the kept text starts the
    // page and is more than a quarter of the cap, and one more byte would not fit.
    std::string dense;
    for (int line = 0; dense.size() < (std::size_t{2} << 20); ++line)
      dense += fmt::format("[e{}]\n", line);
    const std::string report = report_of(framing, dense, shown);
    EXPECT_LE(report.size(), kCap);
    const std::string head = framing.head(shown);
    const auto note_at = report.find("\n\n--- Output truncated (");
    ASSERT_NE(note_at, std::string::npos);
    ASSERT_TRUE(report.starts_with(head));
    const std::string_view kept_page =
        std::string_view(report).substr(0, note_at).substr(head.size());
    EXPECT_TRUE(dense.starts_with(kept_page));
    EXPECT_GT(kept_page.size(), kCap / 4);
    // One byte more of the page would pass the cap.
    const std::string longer(dense.substr(0, kept_page.size() + 1));
    // The report size if one more page byte were kept: add the byte, take away the current refs
    // list, and add the list for the longer start.
    EXPECT_GT(report.size() + 1 -
                  list_notation(browser::PageSnapshot::extract_refs(kept_page)).size() +
                  list_notation(browser::PageSnapshot::extract_refs(longer)).size(),
              kCap);
    // After the kept text come the note with the uncut length of the dense page, the label, the
    // refs of the kept part only, and the usage line.
    EXPECT_EQ(report.substr(note_at),
              truncation_note(
                  framing.whole(shown, dense, browser::PageSnapshot::extract_refs(dense)).size()) +
                  framing.refs_label +
                  list_notation(browser::PageSnapshot::extract_refs(kept_page)) + framing.usage);

    // A shown value of kCap bytes makes the head alone reach the cap, so no page is kept. The
    // expected report is the first kCap bytes of the uncut report followed by the note.
    const std::string long_shown(kCap, 'h');
    const std::string whole = framing.whole(long_shown, lead, {"[e7"});
    EXPECT_EQ(report_of(framing, lead, long_shown),
              whole.substr(0, kCap) + truncation_note(whole.size()));
  }
}

// Against the plainest reading of the cut, on small pages at every cap up to
// their whole length: whole within the cap; else the longest start of the
// snapshot, on a character boundary, that fits with the references found
// in it; else, with no room for any of it, the cut at the end.
TEST(BrowserReportTest, KeepsTheLongestStartThatFits) {
  // Small pages with repeated refs, an unclosed ref, two- and four-byte characters, refs side by
  // side on one line, a quoted name, and a page without refs.
  const std::string pages[] = {
      "[e1]\n[e2] x\n[e1] again\ntext \xc3\xa9 [e10]\r\n[e3 no close\n\xf0\x9f\xa6\x80 [e2]",
      "[e5][e6]\n[e\"q\"]\n\n[e5]\n",
      "no references at all, \xc3\xbc",
  };
  // The head is given in two parts that browser_report joins into "H:x\n", 4 bytes.
  const std::array<std::string_view, 2> head{"H:", "x\n"};
  const auto refs_of = [](std::string_view text) {
    return list_notation(browser::PageSnapshot::extract_refs(text));
  };
  // A position is a boundary unless the byte there is a UTF-8 continuation byte (bit pattern
  // 10xxxxxx). The end of the text counts as a boundary.
  const auto on_boundary = [](std::string_view text, std::size_t at) {
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  };
  for (const std::string& page : pages) {
    // Head, page, the "\nR: " label, the refs list, and the "\nU" usage line.
    const std::string whole = "H:x\n" + page + "\nR: " + refs_of(page) + "\nU";
    for (std::size_t cap = 0; cap <= whole.size(); ++cap) {
      SCOPED_TRACE(::testing::Message() << page << " at cap " << cap);
      std::string expected = whole;
      if (whole.size() > cap) {
        const std::string note =
            fmt::format("\n\n--- Output truncated ({} chars, cap {}) ---", whole.size(), cap);
        std::optional<std::size_t> kept;
        for (std::size_t n = 0; n <= page.size(); ++n) {
          const std::string_view start = std::string_view(page).substr(0, n);
          // A start of n bytes fits when 4 (head) + n + note + 4 (label) + its refs list + 2
          // (usage) is at most cap. The note's length depends only on cap and the uncut length,
          // and the largest fitting n is kept.
          if (on_boundary(page, n) && 4 + n + note.size() + 4 + refs_of(start).size() + 2 <= cap)
            kept = n;
        }
        // With no start that fits, the uncut report is cut at cap, moved back to a character
        // boundary, and the note is added.
        std::size_t at_end = cap;
        while (!on_boundary(whole, at_end)) --at_end;
        expected = kept ? "H:x\n" + page.substr(0, *kept) + note +
                              "\nR: " + refs_of(std::string_view(page).substr(0, *kept)) + "\nU"
                        : whole.substr(0, at_end) + note;
      }
      EXPECT_EQ(browser_report(head, page, "\nR: ", "\nU", cap), expected);
    }
  }
}

// Navigate is the first command sent, so the missing socket is reported as a navigation failure.
TEST_F(BrowserToolsTest, BrowseWithoutDaemonFailsWithTheSocketError) {
  WebBrowseTool tool(client());
  const auto result = tool.execute({{"url", kUrl}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Navigation failed: IO error: No such file or directory (os error 2)");
}

// The expected schema dumps have their keys in alphabetical order.
TEST_F(BrowserToolsTest, SchemasNamesAndDescriptions) {
  WebSearchTool search(client());
  WebBrowseTool browse(client());
  EXPECT_EQ(search.name(), "web_search");
  EXPECT_EQ(search.description(),
            "Search the web using Google, YouTube, Amazon, Reddit, Wikipedia, and more. Uses "
            "anti-detection browser to bypass bot protection. Returns an accessibility snapshot "
            "of search results.");
  EXPECT_EQ(search.parameters().dump(),
            R"({"properties":{"query":{"description":"The search query","type":"string"},)"
            R"("site":{"default":"google","description":"Site to search. Options: google, )"
            R"(youtube, amazon, reddit, wikipedia, twitter, yelp, spotify, linkedin, instagram, )"
            R"(tiktok, twitch","type":"string"}},"required":["query"],"type":"object"})");
  EXPECT_EQ(browse.name(), "web_browse");
  EXPECT_EQ(browse.description(),
            "Browse a specific URL using an anti-detection browser. Returns an accessibility "
            "snapshot with element refs for interaction. Supports navigation, clicking, typing, "
            "and scrolling.");
  EXPECT_EQ(browse.parameters().dump(),
            R"({"properties":{"action":{"default":"navigate","description":"Action to perform: )"
            R"('navigate' (default), 'click', 'type', 'scroll', 'back', 'forward', 'refresh'",)"
            R"("type":"string"},"amount":{"default":500,"description":"Scroll amount in pixels",)"
            R"("type":"integer"},"direction":{"default":"down","description":"Scroll direction: )"
            R"('up' or 'down'","type":"string"},"element_ref":{"description":"Element reference )"
            R"((e.g., 'e1', 'e2') — required for click/type actions","type":"string"},)"
            R"("press_enter":{"default":false,"description":"Press Enter after typing",)"
            R"("type":"boolean"},"text":{"description":"Text to type — required for type action",)"
            R"("type":"string"},"url":{"description":"The URL to browse","type":"string"}},)"
            R"("required":["url"],"type":"object"})");
}

// Registering twice leaves 9 definitions: the second registration replaces both browser tools
// instead of adding two more.
TEST_F(BrowserToolsTest, RegisteringTwiceKeepsTheSecondTools) {
  ToolExecutor tools;
  tools.register_builtins();
  // The "gone" session has no daemon, so any call still using this first client would fail.
  register_browser_tools(tools, browser::BrowserClient().with_session("gone"));
  register_browser_tools(tools, client());
  EXPECT_EQ(tools.definitions().size(), 9u);
  EXPECT_TRUE(logs.contains(support::log::Level::Debug, "Registering tool: web_search"));
  EXPECT_TRUE(logs.contains(support::log::Level::Debug, "Registering tool: web_browse"));
  EXPECT_TRUE(
      logs.contains(support::log::Level::Info, "Registered browser tools: web_search, web_browse"));

  // Only the second client's session has a daemon: both tools must reach it.
  ScriptedDaemon daemon(socket, {{kLanded}, {kPage}, {kDone}, {kPage}});
  const auto searched = tools.execute({"c1", "web_search", {{"query", "rust"}}});
  EXPECT_TRUE(searched.success) << searched.error.value_or("");
  const auto browsed = tools.execute({"c2", "web_browse", {{"url", kUrl}}});
  EXPECT_TRUE(browsed.success) << browsed.error.value_or("");
  EXPECT_EQ(browsed.output, kPageReport);
  EXPECT_EQ(daemon.received().size(), 4u);
}

TEST(ListNotationTest, QuotesAndEscapes) {
  struct Case {
    std::vector<std::string> texts;
    std::string shown;
  };
  const Case cases[] = {
      {{}, "[]"},
      {{""}, R"([""])"},
      {{"[e1", "[e2"}, R"(["[e1", "[e2"])"},
      {{"say \"hi\" \\ there"}, R"(["say \"hi\" \\ there"])"},
      {{std::string("\r\n\t\0", 4)}, R"(["\r\n\t\0"])"},
      {{"\x01\x1b\x7f\u0085"}, R"(["\u{1}\u{1b}\u{7f}\u{85}"])"},
      // Combining marks, invisible formats, separators other than the plain
      // space, private use and unassigned code points.
      {{"e\u0301 \u20dd\u0903"}, R"(["e\u{301} \u{20dd}\u{903}"])"},
      {{"a\u200bb\u00a0c\u2028d\u3000"}, R"(["a\u{200b}b\u{a0}c\u{2028}d\u{3000}"])"},
      {{"\ue000\U000e0001\U0010fffe"}, R"(["\u{e000}\u{e0001}\u{10fffe}"])"},
      // Printable text outside ASCII stays as it is.
      {{"café", "日本", "🦀"}, R"(["café", "日本", "🦀"])"},
      {{"bad \xff byte"}, "[\"bad \xEF\xBF\xBD byte\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_notation(c.texts), c.shown);
}

}  // namespace
}  // namespace talvoren::agent
