/*
 * Implements a web search tool. The lowered site argument picks an entry from a fixed table of
 * site keys, display names and macro strings, and the client runs that macro with the query.
 * browser_report then frames a snapshot of the result page under a heading that names the site,
 * the query, the landed URL and the page title. An empty query, a failed search and a failed
 * snapshot each return an error.
 */
#include <fmt/format.h>

#include <array>

#include "agent/browser_tools.hpp"
#include "agent/tools/tool_args.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvoren::agent {
namespace {

struct SearchSite {
  std::string_view key;
  std::string_view display_name;
  std::string_view macro;
};

// Two keys may share one display name and macro, as two entries here do. site_for returns the
// first match and falls back to the first entry.
constexpr std::array<SearchSite, 13> kSites{{
    {"google", "Google", "@google_search"},
    {"youtube", "YouTube", "@youtube_search"},
    {"amazon", "Amazon", "@amazon_search"},
    {"reddit", "Reddit", "@reddit_search"},
    {"wikipedia", "Wikipedia", "@wikipedia_search"},
    {"twitter", "Twitter/X", "@twitter_search"},
    {"x", "Twitter/X", "@twitter_search"},
    {"yelp", "Yelp", "@yelp_search"},
    {"spotify", "Spotify", "@spotify_search"},
    {"linkedin", "LinkedIn", "@linkedin_search"},
    {"instagram", "Instagram", "@instagram_search"},
    {"tiktok", "TikTok", "@tiktok_search"},
    {"twitch", "Twitch", "@twitch_search"},
}};

// Any text outside the table, the empty one included, searches Google: the
// model gets results rather than an error for a site it made up.
const SearchSite& site_for(std::string_view lowered) {
  for (const auto& site : kSites)
    if (site.key == lowered) return site;
  return kSites.front();
}

}  // namespace

std::string WebSearchTool::name() const { return "web_search"; }

std::string WebSearchTool::description() const {
  return "Search the web using Google, YouTube, Amazon, Reddit, Wikipedia, and more. Uses "
         "anti-detection browser to bypass bot protection. Returns an accessibility snapshot of "
         "search results.";
}

core::Json WebSearchTool::parameters() const {
  return tools::object_schema(
      {{"query", tools::schema_property("string", "The search query")},
       {"site", tools::schema_property("string",
                                       "Site to search. Options: google, youtube, amazon, reddit, "
                                       "wikipedia, twitter, yelp, spotify, linkedin, instagram, "
                                       "tiktok, twitch",
                                       "google")}},
      {"query"});
}

std::expected<std::string, std::string> WebSearchTool::execute(core::Json args) {
  const std::string query = tools::optional_string(args, "query", "");
  const std::string site_text = support::to_lower(tools::optional_string(args, "site", "google"));
  // A missing or non-string query reads as empty and is rejected here, before any search or log
  // line.
  if (query.empty()) return std::unexpected(std::string("query is required"));
  const SearchSite& site = site_for(site_text);

  support::log::info(kBrowserToolsLogTarget, "web_search: searching {} for '{}'", site.display_name,
                     query);
  auto landed = client_.search(std::string(site.macro), query);
  if (!landed) return std::unexpected(fmt::format("Search failed: {}", landed.error().display()));
  // The URL and title in the heading come from the search reply, while the snapshot is taken
  // separately afterwards.
  auto page = client_.snapshot(true);
  if (!page)
    return std::unexpected(fmt::format("Failed to get snapshot: {}", page.error().display()));

  // The nine views alternate fixed text with the site, query, URL and title, so the heading reads
  // "## Name Search Results" followed by Query, Page and Title lines.
  const std::array<std::string_view, 9> head{
      "## ",           site.display_name, " Search Results\n\n**Query:** ",
      query,           "\n**Page:** ",    landed->url,
      "\n**Title:** ", landed->title,     "\n\n**Snapshot content:**\n"};
  return browser_report(head, page->snapshot, "\n\n**Available element refs:** ",
                        "\n\n*Use `web_browse` to interact with specific results.*");
}

}  // namespace talvoren::agent
