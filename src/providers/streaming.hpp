// The two readers of a streamed reply. Each runs on its own detached thread,
// owns the reply body, reads it as server-sent events and feeds a bounded
// channel whose receiving end is the `ReplyStream` handed to the caller. The
// thread shares nothing else with anyone; dropping the stream ends it at its
// next delivery.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "providers/provider.hpp"
#include "support/http.hpp"

namespace talvoren::providers {

inline constexpr std::size_t kReplyStreamCapacity = 256;
// How long one wait for the next piece of the body may last.
inline constexpr std::chrono::milliseconds kStreamIdleLimit = std::chrono::seconds(30);
// The longest line of a streamed body that is kept while it waits for its
// newline; a longer one ends the stream with an error.
inline constexpr std::size_t kMaxEventLineBytes = std::size_t{16} << 20;

// Forwards each event's raw data payload as one text item and, after the
// service's end marker, one empty text. `secret` (the API key) is hidden
// wherever a line of the stream is logged or becomes an error.
ReplyStream start_openai_reader(support::HttpBodyStream body,
                                std::chrono::milliseconds idle_limit = kStreamIdleLimit,
                                std::string secret = {});

// Forwards only the pieces of reply text ("delta"."text" of each payload).
ReplyStream start_anthropic_reader(support::HttpBodyStream body,
                                   std::chrono::milliseconds idle_limit = kStreamIdleLimit,
                                   std::string secret = {});

}  // namespace talvoren::providers
