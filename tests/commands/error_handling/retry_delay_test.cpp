#include "commands/error_handling/retry_delay.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>

namespace vexorant::commands::error_handling {
namespace {

using std::chrono::milliseconds;

TEST(RetryDelay, BaseDelayGrowsAndIsCapped) {
  const RetryPolicy server{2000, 30000, 2.0, 3, BackoffKind::Exponential};
  const RetryPolicy rate_limit{5000, 60000, 1.5, 5, BackoffKind::ServerHint};
  const RetryPolicy unavailable{10000, 60000, 1.2, 4, BackoffKind::Linear};
  const RetryPolicy huge_linear{std::numeric_limits<std::uint64_t>::max() / 2,
                                std::numeric_limits<std::uint64_t>::max(), 1.0, 3, BackoffKind::Linear};
  struct Case {
    RetryPolicy policy;
    std::uint32_t attempt;
    std::uint64_t base;
  };
  const Case cases[] = {
      {server, 0, 2000},
      {server, 2, 8000},
      {server, 4, 30000},  // 32000 capped
      {rate_limit, 1, 7500},
      {rate_limit, 3, 16875},
      {rate_limit, 40, 60000},
      {unavailable, 0, 10000},
      {unavailable, 4, 50000},
      {unavailable, 5, 60000},
      {huge_linear, 3, std::numeric_limits<std::uint64_t>::max()},  // saturates instead of wrapping
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base_retry_delay_ms(c.policy, c.attempt), c.base) << c.policy.initial_delay_ms << " #" << c.attempt;
  }
}

// Over many instants every delay stays within ±20 % of its base (the upper end exclusive),
// and the draws really spread over the range.
TEST(RetryDelay, JitterStaysWithinTwentyPercent) {
  const RetryPolicy server{2000, 30000, 2.0, 3, BackoffKind::Exponential};
  std::set<std::int64_t> seen;
  const runtime::SystemTime start{std::chrono::seconds{1'765'800'000}};
  for (int i = 0; i < 2000; ++i) {
    const auto delay = retry_delay(server, 2, start + std::chrono::microseconds(i * 37)).count();
    EXPECT_GE(delay, 6400);
    EXPECT_LE(delay, 9599);
    seen.insert(delay);
  }
  EXPECT_GT(seen.size(), 500u);
  EXPECT_LT(*seen.begin(), 7000);
  EXPECT_GT(*seen.rbegin(), 9000);
}

TEST(RetryDelay, SameInstantSameDelayAndNeverBelowTheFloor) {
  const RetryPolicy one_second{1000, 10000, 2.0, 3, BackoffKind::Exponential};
  const runtime::SystemTime at{std::chrono::nanoseconds{1'765'800'123'456'789'000}};
  EXPECT_EQ(retry_delay(one_second, 0, at), retry_delay(one_second, 0, at));
  const auto now = retry_delay(one_second, 0).count();
  EXPECT_GE(now, 800);
  EXPECT_LE(now, 1199);

  const RetryPolicy zero{0, 0, 2.0, 3, BackoffKind::Exponential};
  const RetryPolicy tiny{50, 50, 1.0, 3, BackoffKind::Linear};
  for (int i = 0; i < 50; ++i) {
    const auto when = at + std::chrono::milliseconds(i);
    EXPECT_EQ(retry_delay(zero, 0, when), milliseconds(100));
    EXPECT_EQ(retry_delay(tiny, 7, when), milliseconds(100));
  }
}

}  // namespace
}  // namespace vexorant::commands::error_handling
