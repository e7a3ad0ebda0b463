#include "browser/page_snapshot.hpp"

#include <algorithm>

namespace talvoren::browser {

std::vector<std::string> PageSnapshot::extract_refs(std::string_view snapshot) {
  std::vector<std::string> refs;
  std::size_t start = 0;
  while (start < snapshot.size()) {
    auto end = snapshot.find('\n', start);
    if (end == std::string_view::npos) end = snapshot.size();
    std::string_view line = snapshot.substr(start, end - start);
    if (end < snapshot.size() && line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;

    const auto open = line.find("[e");
    if (open == std::string_view::npos) continue;
    const auto close = line.find(']', open + 2);
    if (close == std::string_view::npos) continue;
    refs.emplace_back(line.substr(open, close - open));
  }
  // Sorting first lets duplicates go in one pass; a linear search per line
  // would be quadratic on a large page.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

}  // namespace talvoren::browser
