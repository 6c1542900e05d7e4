// The wait before a retry: the policy's capped base delay with up to 20 % jitter either
// way, never shorter than 100 ms.
#pragma once

#include <chrono>
#include <cstdint>

#include "commands/error_handling/recovery_strategy.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::error_handling {

// `attempt` is 0 before the first retry and grows by one per retry. The jitter is drawn
// from the system clock.
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, std::uint32_t attempt);
// The same with the jitter drawn from `now`, so that a time gives one delay.
std::chrono::milliseconds retry_delay(const RetryPolicy& policy, std::uint32_t attempt, runtime::SystemTime now);

// The capped delay before jitter, in whole milliseconds.
std::uint64_t base_retry_delay_ms(const RetryPolicy& policy, std::uint32_t attempt);

}  // namespace vexorant::commands::error_handling
