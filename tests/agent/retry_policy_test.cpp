/*
 * Tests how the retry policy sorts errors and spaces out retries. classify maps an error's display
 * text to a kind, and the table shows it reacts to words and status digits anywhere in the text,
 * in any case. is_retryable then refuses Auth and ContextOverflow but accepts Other. Backoff is
 * drawn many times per attempt so the jitter's bounds are tested, not one lucky value.
 */
#include "agent/retry_policy.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace talvoren::agent {
namespace {

TEST(ClassifyTest, Table) {
  using K = AgentErrorKind;
  struct Case {
    std::string text;
    K kind;
  };
  const Case cases[] = {
      {core::ProviderError::rate_limited(30, "slow").display(), K::RateLimit},
      {core::ProviderError::auth("HTTP 401: no").display(), K::Auth},
      {"INVALID API KEY", K::Auth},
      {core::ProviderError::timeout(30).display(), K::Timeout},
      {"HTTP request failed: connection reset by peer", K::Timeout},
      {core::ProviderError::server_error(500, "x").display(), K::ServerError},
      {core::ProviderError::api(400, "exceeds the maximum context of the model").display(),
       K::ContextOverflow},
      // A 5 alone is no server error: this context-length error is not retried.
      {"API error (HTTP 400): context length 8150 exceeded", K::ContextOverflow},
      {core::ProviderError::api(400, "bad request").display(), K::Other},
      {"", K::Other},
      {"token limit 429", K::RateLimit},
      {"code 14010", K::Auth},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.text), c.kind) << c.text;
  EXPECT_FALSE(is_retryable(K::Auth));
  EXPECT_FALSE(is_retryable(K::ContextOverflow));
  EXPECT_TRUE(is_retryable(K::Other));
  EXPECT_EQ(kind_name(K::RateLimit), "RateLimit");
}

TEST(BackoffTest, RangesOverManyDraws) {
  struct Case {
    std::uint32_t attempt;
    std::uint64_t low, high;
  };
  // Attempts 0 and 1 both give the 1000 ms base within ±10%, and attempt 2 doubles it. From
  // attempt 5 on, including 200, the result is held at the 10000 cap within ±10%.
  for (const auto& c : {Case{0, 900, 1100}, Case{1, 900, 1100}, Case{2, 1800, 2200},
                        Case{5, 9000, 11000}, Case{200, 9000, 11000}}) {
    for (int i = 0; i < 500; ++i) {
      const auto delay = calculate_backoff(c.attempt, 1000, 10000);
      ASSERT_GE(delay, c.low) << c.attempt;
      ASSERT_LT(delay, c.high) << c.attempt;
    }
  }
  // A zero base gives exactly zero, so the jitter scales with the delay rather than adding a fixed
  // amount.
  EXPECT_EQ(calculate_backoff(3, 0, 10000), 0u);
}

}  // namespace
}  // namespace talvoren::agent
