// How a failed model request is classified and how long to wait before the
// next attempt. Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <string_view>

namespace talvoren::agent {

enum class AgentErrorKind { Auth, RateLimit, Timeout, ServerError, ContextOverflow, Other };

std::string_view kind_name(AgentErrorKind kind);  // "RateLimit", ...
// Derived from an error's display text, lower-cased.
AgentErrorKind classify(std::string_view error_text);
bool is_retryable(AgentErrorKind kind);
// Exponential delay in milliseconds for the attempt that just failed, capped
// at `max_ms` and then jittered by ±10%.
std::uint64_t calculate_backoff(std::uint32_t attempt, std::uint64_t base_ms, std::uint64_t max_ms);

}  // namespace talvoren::agent
