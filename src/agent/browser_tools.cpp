#include "agent/browser_tools.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "agent/list_notation.hpp"
#include "agent/tools/output_cap.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvoren::agent {
namespace {

std::string refs_of(std::string_view snapshot) {
  return list_notation(browser::PageSnapshot::extract_refs(snapshot));
}

std::uint64_t total_size(std::span<const std::string_view> pieces) {
  std::uint64_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  return size;
}

std::string joined(std::span<const std::string_view> pieces) {
  std::string text;
  text.reserve(total_size(pieces));
  for (std::string_view piece : pieces) text += piece;
  return text;
}

// The length of the longest start of `snapshot`, ending on a character
// boundary, that takes at most `room` bytes together with the references
// line of the references found in it; none when not even the empty start
// does. A longer start never has fewer references, so the search halves.
std::optional<std::size_t> kept_length(std::string_view snapshot, std::size_t room) {
  const auto start_fits = [&](std::size_t cut) {
    const std::size_t end = support::floor_boundary(snapshot, cut);
    return end + refs_of(snapshot.substr(0, end)).size() <= room;
  };
  if (!start_fits(0)) return std::nullopt;
  std::size_t fits = 0;
  std::size_t too_long = std::min(room, snapshot.size());
  if (start_fits(too_long)) return support::floor_boundary(snapshot, too_long);
  while (too_long - fits > 1) {
    const std::size_t middle = fits + (too_long - fits) / 2;
    (start_fits(middle) ? fits : too_long) = middle;
  }
  return support::floor_boundary(snapshot, fits);
}

}  // namespace

std::string browser_report(std::span<const std::string_view> head, std::string_view snapshot,
                           std::string_view refs_label, std::string_view usage, std::size_t cap) {
  const std::string refs = refs_of(snapshot);
  std::vector<std::string_view> whole(head.begin(), head.end());
  whole.insert(whole.end(), {snapshot, refs_label, refs, usage});
  const std::uint64_t whole_length = total_size(whole);
  if (whole_length <= cap) return joined(whole);

  const std::string note = tools::truncation_note(whole_length, cap);
  const std::uint64_t around = total_size(head) + note.size() + refs_label.size() + usage.size();
  if (around < cap) {
    if (const auto kept = kept_length(snapshot, static_cast<std::size_t>(cap - around))) {
      const std::string_view kept_snapshot = snapshot.substr(0, *kept);
      const std::string kept_refs = refs_of(kept_snapshot);
      std::vector<std::string_view> cut(head.begin(), head.end());
      cut.insert(cut.end(), {kept_snapshot, note, refs_label, kept_refs, usage});
      return joined(cut);
    }
  }
  return tools::capped_output(whole, cap);
}

void register_browser_tools(ToolExecutor& tools, browser::BrowserClient client) {
  tools.register_tool(std::make_unique<WebSearchTool>(client));
  tools.register_tool(std::make_unique<WebBrowseTool>(std::move(client)));
  support::log::info(kBrowserToolsLogTarget, "Registered browser tools: web_search, web_browse");
}

}  // namespace talvoren::agent
