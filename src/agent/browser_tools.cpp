#include "agent/browser_tools.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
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
// does. One pass, line by line: a line's reference lengthens the
// references line once its closing bracket is kept, if it is a new one.
std::optional<std::size_t> kept_length(std::string_view snapshot, std::size_t room) {
  const std::size_t empty_refs_size = list_notation({}).size();
  std::size_t refs_size = empty_refs_size;
  if (refs_size > room) return std::nullopt;
  std::unordered_set<std::string> named;
  // Throughout, the snapshot up to `start` fits with its references line.
  for (std::size_t start = 0; start < snapshot.size();) {
    const std::size_t end = std::min(snapshot.find('\n', start), snapshot.size() - 1) + 1;
    const std::string_view line = snapshot.substr(start, end - start);
    const auto refs = browser::PageSnapshot::extract_refs(line);
    const bool new_ref = !refs.empty() && !named.contains(refs.front());
    std::size_t refs_size_after = refs_size;
    std::size_t whole_ref_from = start;  // the shortest start that holds the new reference
    if (new_ref) {
      refs_size_after += list_notation(refs).size() - empty_refs_size + (named.empty() ? 0 : 2);
      whole_ref_from = start + line.find(refs.front()) + refs.front().size() + 1;
    }
    if (end + refs_size_after <= room) {
      if (new_ref) named.insert(refs.front());
      refs_size = refs_size_after;
      start = end;
      continue;
    }
    // The cut falls inside this line: past the new reference if the line
    // then fits with it, else before its closing bracket.
    const bool keeps_ref = refs_size_after <= room && room - refs_size_after >= whole_ref_from;
    const std::size_t cut =
        keeps_ref ? room - refs_size_after : std::min(room - refs_size, whole_ref_from - 1);
    return support::floor_boundary(snapshot, cut);
  }
  return snapshot.size();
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
