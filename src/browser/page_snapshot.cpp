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
    std::string ref(line.substr(open, close - open));
    if (std::find(refs.begin(), refs.end(), ref) == refs.end()) refs.push_back(std::move(ref));
  }
  std::sort(refs.begin(), refs.end());
  return refs;
}

}  // namespace talvoren::browser
