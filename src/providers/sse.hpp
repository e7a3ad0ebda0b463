// The line reader of a server-sent events body: finds the data payloads, the
// end marker and error lines in text that arrives piece by piece. A parser
// belongs to one reader at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/types.hpp"

namespace talvoren::providers {

namespace stream_event {
struct Data {
  std::string payload;  // the line after "data: "
  bool operator==(const Data&) const = default;
};
struct Done {
  bool operator==(const Done&) const = default;
};
struct Error {
  std::string line;  // the whole line as received, without its newline
  bool operator==(const Error&) const = default;
};
// Never produced by the parser; the readers still know what to do with it.
struct ToolCall {
  core::ToolCall call;
  bool operator==(const ToolCall&) const = default;
};
}  // namespace stream_event

using StreamEvent = std::variant<stream_event::Data, stream_event::Done, stream_event::Error,
                                 stream_event::ToolCall>;

class SseParser {
 public:
  // Reads every complete line of `text` (the whole unconsumed input, not only
  // the newest piece) and returns its events in line order. Afterwards
  // `consumed()` is the offset just past the last newline, where the
  // unfinished last line begins (0 when `text` holds no newline).
  std::vector<StreamEvent> feed_chunk(std::string_view text);
  std::size_t consumed() const { return consumed_; }

 private:
  std::size_t consumed_ = 0;
};

// The bytes of a streamed body not read yet, with the parser over them: each
// piece of the body goes in, the events of the lines it completes come out.
// Bytes are decoded as UTF-8 with every invalid sequence replaced by U+FFFD;
// an unfinished last line waits whole for its newline, even when it ends
// inside a character.
class SseBuffer {
 public:
  std::vector<StreamEvent> push(std::string_view bytes);
  // The bytes of the unfinished last line, which wait for its newline.
  std::size_t pending_bytes() const { return pending_.size(); }

 private:
  std::string pending_;
  SseParser parser_;
};

}  // namespace talvoren::providers
