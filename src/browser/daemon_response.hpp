// One reply from the browser daemon and its strict reader. A plain value,
// owned by the exchange that read it.
#pragma once

#include <deque>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "browser/browser_error.hpp"
#include "support/mapped_text.hpp"

namespace talvoren::browser {

struct DaemonResponse {
  std::string id;  // kept, but compared with nothing
  bool success = false;
  std::optional<nlohmann::json> data;  // JSON null reads as absent
  std::optional<std::string> error;    // JSON null reads as absent

  // Reads one reply line held in chunks (`UnixStream::read_line_chunks`),
  // each ending on a whole character and holding no line end but the last:
  // each chunk is let go once read, so the line is never held whole. The
  // line must be exactly one JSON object with a string `id` and a boolean
  // `success`, no key given twice, and nothing but white space around it.
  // Any other line is a `Daemon` error "Parse: <reader message> at line 1
  // column <n> — payload: <trimmed line>", both parts quoted as any peer's
  // text is. `data` is kept whole where that costs at most four times the
  // line's size (and 4 MiB) in memory; past that an object keeps only the
  // members the client reads (`into_reply_data`), and a line where even
  // those would cost more fails the same way.
  static std::expected<DaemonResponse, BrowserError> parse_chunks(
      std::deque<support::MappedText> chunks);
  // The same for a line at hand whole, copied into one chunk.
  static std::expected<DaemonResponse, BrowserError> parse(std::string_view line);

  // `DaemonResponse { id: "…", success: …, data: …, error: … }` for the
  // exchange's debug log.
  std::string debug_text() const;
};

}  // namespace talvoren::browser
