// One breaker in front of every Gemini call in the process. Callers report each call's
// outcome; three transient failures without a success in between pause Gemini work for
// 600 seconds, during which callers that ask first are refused with a text naming what
// was skipped and for how long. The state lives only as long as the process.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/gemini_circuit_breaker/cooldown_error.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::gemini_circuit_breaker {

inline constexpr std::uint32_t gemini_failure_threshold = 3;
inline constexpr std::chrono::seconds gemini_cooldown_duration{600};

struct GeminiBreakerState {
  std::uint32_t failure_count = 0;
  std::optional<runtime::SteadyTime> cooldown_until;
  // The latest counted failure, cut to 200 characters and "..." when longer.
  std::optional<std::string> last_error;
};

class GeminiCircuitBreaker {
 public:
  explicit GeminiCircuitBreaker(const runtime::Clock& clock);

  // The one breaker of the process, closed when first used.
  static GeminiCircuitBreaker& global();

  void record_failure(std::string_view error);
  void record_success();
  // The refusal text (also logged) while a cooldown runs.
  std::expected<void, std::string> check_cooldown(std::string_view label);
  // The refusal text while a cooldown runs, without a log line.
  std::optional<std::string> skip_message(std::string_view label);
  // (true, whole seconds left, at least 1) while a cooldown runs, else (false, 0).
  std::pair<bool, std::uint64_t> remaining();

  GeminiBreakerState state() const;

 private:
  // Seconds left while a cooldown runs; an expired cooldown is cleared here.
  std::optional<std::uint64_t> remaining_locked();

  const runtime::Clock& clock_;
  mutable std::mutex mutex_;
  GeminiBreakerState state_;
};

// The same operations on the process's breaker.
void record_gemini_failure(std::string_view error);
void record_gemini_success();
std::expected<void, std::string> check_gemini_cooldown(std::string_view label);
std::optional<std::string> gemini_cooldown_skip_message(std::string_view label);
std::pair<bool, std::uint64_t> gemini_cooldown_remaining();
bool is_gemini_cooldown_active();

}  // namespace vexorant::commands::gemini_circuit_breaker
