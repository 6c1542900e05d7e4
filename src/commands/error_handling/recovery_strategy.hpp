// The decision on one failed call to a speech-to-text or Gemini provider, made from the
// error's text alone: retry under a back-off policy, a conditional fallback, or an abort
// with the code, sentence and actions the user is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vexorant::commands::error_handling {

enum class ApiProvider { OpenAI, Gemini, Groq, Unknown };

enum class BackoffKind { Exponential, Linear, ServerHint };

struct RetryPolicy {
  std::uint64_t initial_delay_ms = 0;
  std::uint64_t max_delay_ms = 0;
  double multiplier = 1.0;
  std::uint32_t max_attempts = 0;
  BackoffKind backoff = BackoffKind::Exponential;
  bool operator==(const RetryPolicy&) const = default;
};

struct Retry {
  RetryPolicy policy;
  bool operator==(const Retry&) const = default;
};

struct Conditional {
  std::string message;
  // A generation parameter's name and the change to apply to it.
  std::optional<std::pair<std::string, std::string>> adjustment;
  std::uint32_t attempts = 0;
  bool retry = false;
  bool operator==(const Conditional&) const = default;
};

struct Abort {
  std::string code;  // upper snake case
  std::string user_message;
  std::vector<std::string> user_actions;
  bool operator==(const Abort&) const = default;
};

using RecoveryStrategy = std::variant<Retry, Conditional, Abort>;

// The provider an error text names, by its API host or its name.
ApiProvider detect_provider(std::string_view error);

// The whole decision: a status found in the text outranks every word rule.
RecoveryStrategy decide_recovery(std::string_view error);

// The status table; `error` is the raw text, lower-cased here where a row looks at it.
RecoveryStrategy decide_recovery_for_status(std::uint16_t status, std::string_view error, ApiProvider provider);

// Whether another attempt is worth making: a retry, or a conditional that retries.
bool is_retryable_error(std::string_view error);

}  // namespace vexorant::commands::error_handling
