// Which Gemini failures count towards opening the breaker: transient trouble (network,
// time-outs, 5xx) counts; a fault of the request or the account (key, quota, rate limit,
// 4xx) never does, and is recognised first.
#pragma once

#include <string_view>

namespace vexorant::commands::gemini_circuit_breaker {

// `lowered` is the failure text after full lower-casing.
bool is_ignored_gemini_failure(std::string_view lowered);
bool is_counted_gemini_failure(std::string_view lowered);

}  // namespace vexorant::commands::gemini_circuit_breaker
