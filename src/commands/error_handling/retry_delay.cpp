// Back-off arithmetic and the stateless jitter: a SipHash of the current time, so that
// concurrent retries spread out without a shared generator.
#include "commands/error_handling/retry_delay.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "utils/siphash.hpp"

namespace vexorant::commands::error_handling {

namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMinimumDelayMs = 100;

// A float to an unsigned count: negative and not-a-number give 0, too large gives the
// largest count.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return kMaxU64;
  return static_cast<std::uint64_t>(value);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMaxU64 : product;
}

// The time as a count of 100-nanosecond intervals since 1 January 1601 UTC.
std::uint64_t windows_file_time(runtime::SystemTime now) {
  constexpr std::int64_t kIntervalsFrom1601To1970 = 116'444'736'000'000'000;
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return static_cast<std::uint64_t>(since_1970 / 100 + kIntervalsFrom1601To1970);
}

std::uint64_t jitter_draw(runtime::SystemTime now) {
  const std::uint64_t ticks = windows_file_time(now);
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(ticks >> (8 * i));
  return utils::siphash_1_3(utils::SipKey{}, bytes);
}

}  // namespace

std::uint64_t base_retry_delay_ms(const RetryPolicy& policy, std::uint32_t attempt) {
  switch (policy.backoff) {
    case BackoffKind::Exponential:
    case BackoffKind::ServerHint: {
      const double grown =
          static_cast<double>(policy.initial_delay_ms) * std::pow(policy.multiplier, static_cast<double>(attempt));
      return saturating_u64(std::fmin(grown, static_cast<double>(policy.max_delay_ms)));
    }
    case BackoffKind::Linear:
      return std::min(saturating_mul(static_cast<std::uint64_t>(attempt) + 1, policy.initial_delay_ms),
                      policy.max_delay_ms);
  }
  return policy.max_delay_ms;
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, std::uint32_t attempt, runtime::SystemTime now) {
  const std::uint64_t base = base_retry_delay_ms(policy, attempt);
  const std::uint64_t range = saturating_u64(static_cast<double>(base) * 0.2);
  std::uint64_t delay = base;
  if (range > 0) {
    // The offset runs from -range to range - 1.
    const std::uint64_t draw = jitter_draw(now) % (2 * range);
    if (draw < range) {
      delay = base - (range - draw);
    } else if (__builtin_add_overflow(base, draw - range, &delay)) {
      delay = kMaxU64;
    }
  }
  delay = std::max(delay, kMinimumDelayMs);
  // A delay beyond what the duration type holds waits as long as it can.
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(delay, kLongest)));
}

std::chrono::milliseconds retry_delay(const RetryPolicy& policy, std::uint32_t attempt) {
  return retry_delay(policy, attempt, runtime::system_clock().system_now());
}

}  // namespace vexorant::commands::error_handling
