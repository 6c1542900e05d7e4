// The breaker's state machine. One mutex guards the state and is held through each
// operation, its log line included, so that concurrent callers see one order of events.
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"

#include <chrono>

#include "commands/gemini_circuit_breaker/failure_kinds.hpp"
#include "commands/gemini_circuit_breaker/log_target.hpp"
#include "logger/log.hpp"
#include "runtime/never_destroyed.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::gemini_circuit_breaker {

namespace {

constexpr std::size_t kStoredErrorCharacters = 200;

// Counts and cuts by characters rather than bytes, so a multi-byte character is not split. A text
// of 200 characters is kept whole; one of 201 becomes its first 200 plus "...", 203 in all.
std::string shortened(std::string_view error) {
  if (utils::count_characters(error) <= kStoredErrorCharacters) return std::string(error);
  return std::string(utils::first_characters(error, kStoredErrorCharacters)) + "...";
}

}  // namespace

// The clock is held by reference and must outlive the breaker.
GeminiCircuitBreaker::GeminiCircuitBreaker(const runtime::Clock& clock) : clock_(clock) {}

GeminiCircuitBreaker& GeminiCircuitBreaker::global() {
  // Gemini work may still report while the process shuts down.
  static runtime::NeverDestroyed<GeminiCircuitBreaker> breaker(runtime::system_clock());
  return *breaker;
}

// Counted failures need not be close together: only a success or an expired cooldown resets the
// count. One counted while a cooldown runs moves its end: failures at 0, 5 and 10 s pause work
// until 610 s, and another at 20 s until 620 s.
void GeminiCircuitBreaker::record_failure(std::string_view error) {
  // The cooldown runs from the failure, not from when the lock was free.
  const runtime::SteadyTime failed_at = clock_.steady_now();
  std::lock_guard lock(mutex_);
  const std::string lowered = utils::to_lower(error);
  // The ignored test has the last word when a text fits both kinds. It also drops the breaker's
  // own refusals, which would otherwise prolong the cooldown they report.
  if (is_ignored_gemini_failure(lowered) || !is_counted_gemini_failure(lowered)) return;
  ++state_.failure_count;
  state_.last_error = shortened(error);
  if (state_.failure_count < gemini_failure_threshold) return;
  state_.cooldown_until = failed_at + gemini_cooldown_duration;
  logger::warn(log_target, "[Gemini:Breaker] Opened for {}s after {} recent failures. Last error: {}",
               gemini_cooldown_duration.count(), state_.failure_count, *state_.last_error);
}

void GeminiCircuitBreaker::record_success() {
  std::lock_guard lock(mutex_);
  // Clears the cooldown as well as the count, so a call that began before the breaker opened and
  // then succeeds closes it at once.
  state_ = GeminiBreakerState{};
}

// The caller must already hold the mutex; locking it again here would deadlock, as std::mutex is
// not recursive.
std::optional<std::uint64_t> GeminiCircuitBreaker::remaining_locked() {
  if (!state_.cooldown_until) return std::nullopt;
  const runtime::SteadyTime now = clock_.steady_now();
  if (now < *state_.cooldown_until) {
    // Rounded down, but not to 0, which would read as no wait: 42.9 s left gives 42, and 0.4 s
    // gives 1.
    const auto left = std::chrono::floor<std::chrono::seconds>(*state_.cooldown_until - now).count();
    return left > 0 ? static_cast<std::uint64_t>(left) : 1;
  }
  // The end moment itself counts as expired. The failure count goes too, so three new failures are
  // needed to open the breaker again.
  state_ = GeminiBreakerState{};
  return std::nullopt;
}

std::expected<void, std::string> GeminiCircuitBreaker::check_cooldown(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto left = remaining_locked();
  if (!left) return {};
  std::string refusal = gemini_cooldown_refusal(label, *left);
  logger::warn(log_target, "[Gemini:Breaker] {}", refusal);
  return std::unexpected(std::move(refusal));
}

std::optional<std::string> GeminiCircuitBreaker::skip_message(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto left = remaining_locked();
  if (!left) return std::nullopt;
  return gemini_cooldown_refusal(label, *left);
}

std::pair<bool, std::uint64_t> GeminiCircuitBreaker::remaining() {
  std::lock_guard lock(mutex_);
  const auto left = remaining_locked();
  return left ? std::pair<bool, std::uint64_t>{true, *left} : std::pair<bool, std::uint64_t>{false, 0};
}

// Returns a copy as it stands, without the expiry check: cooldown_until may already lie in the
// past if nobody has asked since.
GeminiBreakerState GeminiCircuitBreaker::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void record_gemini_failure(std::string_view error) { GeminiCircuitBreaker::global().record_failure(error); }

void record_gemini_success() { GeminiCircuitBreaker::global().record_success(); }

std::expected<void, std::string> check_gemini_cooldown(std::string_view label) {
  return GeminiCircuitBreaker::global().check_cooldown(label);
}

std::optional<std::string> gemini_cooldown_skip_message(std::string_view label) {
  return GeminiCircuitBreaker::global().skip_message(label);
}

std::pair<bool, std::uint64_t> gemini_cooldown_remaining() { return GeminiCircuitBreaker::global().remaining(); }

// A snapshot: the cooldown may end or begin before the caller acts on it.
bool is_gemini_cooldown_active() { return gemini_cooldown_remaining().first; }

}  // namespace vexorant::commands::gemini_circuit_breaker
