/*
 * Implements a browser tool that performs one action on a page and then returns a snapshot of it.
 * Arguments are read leniently into BrowseArgs, and the action word is looked up in a fixed table
 * whose entries say which arguments they need and how to call the client. After the action,
 * browser_report frames the client's snapshot with a heading and the page's URL. A missing url, a
 * missing required argument, a failed action and a failed snapshot each end the call with an
 * error.
 */
#include <fmt/format.h>

#include <array>
#include <optional>

#include "agent/browser_tools.hpp"
#include "agent/tools/tool_args.hpp"
#include "support/text.hpp"

namespace talvoren::agent {
namespace {

using browser::BrowserClient;
using browser::BrowserError;

// The arguments of one execution, each read leniently: a member that is
// missing or of another JSON type takes the default.
struct BrowseArgs {
  // Empty when absent; execute rejects an empty url before any action runs.
  std::string url;
  std::string action;
  // Optional rather than defaulted, so that an absent value can be told from an empty one: the
  // empty string passes the needs_ref and needs_text checks.
  std::optional<std::string> element_ref;
  std::optional<std::string> text;
  bool press_enter;
  std::string direction;
  // For example, 4294967806, which is 2^32 + 510, is kept as 510.
  std::uint32_t amount;
};

BrowseArgs read_args(const core::Json& args) {
  return BrowseArgs{
      .url = tools::optional_string(args, "url", ""),
      .action = support::to_lower(tools::optional_string(args, "action", "navigate")),
      .element_ref = tools::given_string(args, "element_ref"),
      .text = tools::given_string(args, "text"),
      .press_enter = tools::optional_flag(args, "press_enter", false),
      .direction = tools::optional_string(args, "direction", "down"),
      // A larger count keeps its low 32 bits rather than failing the call.
      .amount = static_cast<std::uint32_t>(tools::optional_count(args, "amount", 500)),
  };
}

// What an action's operation hands back is not used: the snapshot that
// follows shows the page.
template <typename T>
std::expected<void, BrowserError> done(std::expected<T, BrowserError> outcome) {
  // Only the error is passed on. A success of any value type becomes an empty success, which lets
  // every table entry share one function-pointer type.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return {};
}

struct BrowseAction {
  std::string_view word;
  std::string_view failure;  // the phrase before the client's error text
  // execute checks needs_ref and needs_text before calling run, so the entries that dereference
  // element_ref and text never see them absent.
  bool needs_ref;
  bool needs_text;
  // The table's lambdas capture nothing, so they convert to this pointer, which keeps the array
  // constexpr.
  std::expected<void, BrowserError> (*run)(const BrowserClient&, const BrowseArgs&);
};

constexpr std::array<BrowseAction, 7> kActions{{
    {"navigate", "Navigation failed", false, false,
     [](const BrowserClient& c, const BrowseArgs& a) { return done(c.navigate(a.url)); }},
    {"click", "Click failed", true, false,
     [](const BrowserClient& c, const BrowseArgs& a) { return done(c.click(*a.element_ref)); }},
    {"type", "Type failed", true, true,
     [](const BrowserClient& c, const BrowseArgs& a) {
       return done(c.type_text(*a.element_ref, *a.text, a.press_enter));
     }},
    {"scroll", "Scroll failed", false, false,
     [](const BrowserClient& c, const BrowseArgs& a) { return c.scroll(a.direction, a.amount); }},
    {"back", "Go back failed", false, false,
     [](const BrowserClient& c, const BrowseArgs&) { return done(c.go_back()); }},
    {"forward", "Go forward failed", false, false,
     [](const BrowserClient& c, const BrowseArgs&) { return done(c.go_forward()); }},
    {"refresh", "Refresh failed", false, false,
     [](const BrowserClient& c, const BrowseArgs&) { return done(c.reload()); }},
}};

// Searches the seven entries in order and needs an exact match. read_args has already lowered the
// case, so "Click" finds click.
const BrowseAction* action_for(std::string_view word) {
  for (const auto& action : kActions)
    if (action.word == word) return &action;
  return nullptr;
}

}  // namespace

std::string WebBrowseTool::name() const { return "web_browse"; }

std::string WebBrowseTool::description() const {
  return "Browse a specific URL using an anti-detection browser. Returns an accessibility "
         "snapshot with element refs for interaction. Supports navigation, clicking, typing, and "
         "scrolling.";
}

core::Json WebBrowseTool::parameters() const {
  using tools::schema_property;
  return tools::object_schema(
      {{"url", schema_property("string", "The URL to browse")},
       {"action", schema_property("string",
                                  "Action to perform: 'navigate' (default), 'click', 'type', "
                                  "'scroll', 'back', 'forward', 'refresh'",
                                  "navigate")},
       {"element_ref", schema_property("string",
                                       "Element reference (e.g., 'e1', 'e2') — required for "
                                       "click/type actions")},
       {"text", schema_property("string", "Text to type — required for type action")},
       {"press_enter", schema_property("boolean", "Press Enter after typing", false)},
       {"direction", schema_property("string", "Scroll direction: 'up' or 'down'", "down")},
       {"amount", schema_property("integer", "Scroll amount in pixels", 500)}},
      {"url"});
}

std::expected<std::string, std::string> WebBrowseTool::execute(core::Json args) {
  const BrowseArgs browse = read_args(args);
  // Checked before any action, so even back or refresh, which ignore the url, need one.
  if (browse.url.empty()) return std::unexpected(std::string("url is required"));

  // An action word outside the table does nothing: the model still gets the
  // page as it is.
  if (const BrowseAction* action = action_for(browse.action)) {
    if (action->needs_ref && !browse.element_ref)
      return std::unexpected(fmt::format("element_ref is required for {} action", action->word));
    if (action->needs_text && !browse.text)
      return std::unexpected(fmt::format("text is required for {} action", action->word));
    // A failed action returns its table phrase and the client's error text, and no snapshot is
    // taken.
    if (auto acted = action->run(client_, browse); !acted)
      return std::unexpected(fmt::format("{}: {}", action->failure, acted.error().display()));
  }

  auto page = client_.snapshot(false);
  if (!page)
    return std::unexpected(fmt::format("Failed to get snapshot: {}", page.error().display()));
  // The page's own URL is shown when the reply has one, so after a redirect or a back step it
  // names where the browser ended up; otherwise the url argument is shown.
  const std::array<std::string_view, 3> head{"## Page Snapshot\n\n**URL:** ",
                                             page->url.empty() ? browse.url : page->url,
                                             "\n\n**Snapshot:**\n"};
  return browser_report(
      head, page->snapshot, "\n\n**Element refs:** ",
      "\n\n*Use `web_browse` with action=\"click\" and element_ref to interact with elements.*");
}

}  // namespace talvoren::agent
