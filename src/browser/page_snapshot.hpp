// What the browser client's operations hand back: a page snapshot with its
// element references, the page reached by a navigation, and the daemon's
// health summary. Plain values owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoren::browser {

struct PageSnapshot {
  std::string snapshot;  // the page as text, with element references like [e12]
  std::string url;
  std::string title;
  std::optional<std::string> screenshot;  // passed on untouched

  // The element references of `snapshot`: per line the text from its first
  // "[e" up to the next "]" (the opening "[e" kept, the "]" not), each once,
  // sorted byte-wise.
  static std::vector<std::string> extract_refs(std::string_view snapshot);
};

struct NavigationResult {
  std::string url;
  std::string title;
};

struct BrowserHealth {
  std::string engine = "camoufox";
  bool ok = false;
  bool browser_connected = false;
  std::uint32_t active_tabs = 0;
  std::uint32_t active_sessions = 0;
};

}  // namespace talvoren::browser
