/*
 * Maps a provider's error text to an error kind by searching it for known substrings, says which
 * kinds are worth retrying, and computes the wait before the next attempt as an exponential delay
 * with random jitter.
 */
#include "agent/retry_policy.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "support/text.hpp"

namespace talvoren::agent {
namespace {

struct NeedleGroup {
  AgentErrorKind kind;
  // Four slots per group; empty slots are padding and are skipped by classify().
  std::array<std::string_view, 4> needles;
};

// Tested in this order; the first group with a hit wins. A bare "5" is no
// needle: any text holding the digit would then count as a server error.
constexpr NeedleGroup kGroups[] = {
    {AgentErrorKind::RateLimit, {"rate limit", "rate_limit", "429", ""}},
    {AgentErrorKind::Auth, {"auth", "unauthorized", "401", "api key"}},
    {AgentErrorKind::Timeout, {"timeout", "timed out", "connection reset", ""}},
    {AgentErrorKind::ServerError, {"server error", "internal server error", "", ""}},
    {AgentErrorKind::ContextOverflow,
     {"context length", "maximum context", "token limit", "context overflow"}},
};

}  // namespace

std::string_view kind_name(AgentErrorKind kind) {
  switch (kind) {
    case AgentErrorKind::Auth:
      return "Auth";
    case AgentErrorKind::RateLimit:
      return "RateLimit";
    case AgentErrorKind::Timeout:
      return "Timeout";
    case AgentErrorKind::ServerError:
      return "ServerError";
    case AgentErrorKind::ContextOverflow:
      return "ContextOverflow";
    case AgentErrorKind::Other:
      return "Other";
  }
  return "Other";
}

AgentErrorKind classify(std::string_view error_text) {
  const std::string lower = support::to_lower(error_text);
  // Groups are scanned in order, so a text with both "429" and "unauthorized" is a RateLimit; no
  // hit gives Other.
  for (const auto& group : kGroups)
    for (auto needle : group.needles)
      if (!needle.empty() && lower.find(needle) != std::string::npos) return group.kind;
  return AgentErrorKind::Other;
}

bool is_retryable(AgentErrorKind kind) {
  // Every kind but these two, Other included, is retried.
  return kind != AgentErrorKind::Auth && kind != AgentErrorKind::ContextOverflow;
}

std::uint64_t calculate_backoff(std::uint32_t attempt, std::uint64_t base_ms,
                                std::uint64_t max_ms) {
  std::uint64_t term = base_ms;
  // Attempt 1 (and 0) waits base_ms; attempt n waits base_ms << (n-1), so base 500 at attempt 4
  // gives 4000.
  if (attempt > 1) {
    const std::uint32_t shift = attempt - 1;
    // Past 63 doublings (or on overflow) the term is beyond any cap.
    term = shift >= 64 || base_ms > (std::numeric_limits<std::uint64_t>::max() >> shift)
               ? std::numeric_limits<std::uint64_t>::max()
               : base_ms << shift;
  }
  const std::uint64_t capped = std::min(term, max_ms);
  // One generator per thread, seeded once, so threads never share its state.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const double r = std::uniform_real_distribution<double>(0.0, 1.0)(generator);
  // The factor lies in [0.9, 1.1): a capped 4000 becomes 3600 to 4400, so the result may pass
  // max_ms by up to 10%.
  const double product = static_cast<double>(capped) * (1.0 + (r * 0.2 - 0.1));
  if (!(product > 0)) return 0;
  // The constant rounds to 2^64 as a double; anything that large is clamped, since converting it
  // to uint64_t would be out of range.
  if (product >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

}  // namespace talvoren::agent
