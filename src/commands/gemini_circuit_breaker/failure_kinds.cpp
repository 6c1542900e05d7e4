/*
 * Sorts lower-cased failure texts by searching them for phrases from two tables. The tests are
 * independent: a text may satisfy both or neither, so the breaker asks for the ignored kind first
 * and also drops a text that neither table knows.
 */
#include "commands/gemini_circuit_breaker/failure_kinds.hpp"

#include <array>

#include "utils/text_search.hpp"

namespace vexorant::commands::gemini_circuit_breaker {

namespace {

// The size is written out and must match the list. A size too large would add empty entries, and
// an empty phrase is found in every text by a plain substring search.
constexpr std::array<std::string_view, 27> kIgnored = {
    "cooldown is active", "api key not configured",
    "invalid api key",    "api key invalid",
    "unauthorized",       "forbidden",
    "quota exceeded",     "billing",
    "resource_exhausted", "rate limit",
    "api error (429)",    "status: 429",
    "http 429",           "api error (400)",
    "status: 400",        "http 400",
    "api error (401)",    "status: 401",
    "http 401",           "api error (403)",
    "status: 403",        "http 403",
    "api error (404)",    "status: 404",
    "http 404",           "bad request",
    "not found",
};

// Some phrases name only the failed step, not its cause. "failed to call gemini api: http 401"
// matches here, and only the ignored table's "http 401" keeps it from counting.
constexpr std::array<std::string_view, 32> kCounted = {
    "connection failed",
    "stream interrupted",
    "failed to upload file",
    "failed to call gemini api",
    "failed to count tokens",
    "failed to create gemini cache",
    "error sending request",
    "failed to send",
    "timeout",
    "timed out",
    "network",
    "dns",
    "resolve",
    "socket",
    "broken pipe",
    "reset by peer",
    "unexpected end of file",
    "connection closed",
    "closed unexpectedly",
    "service unavailable",
    "api error (500)",
    "api error (502)",
    "api error (503)",
    "api error (504)",
    "http 500",
    "http 502",
    "http 503",
    "http 504",
    "status: 500",
    "status: 502",
    "status: 503",
    "status: 504",
};

}  // namespace

bool is_ignored_gemini_failure(std::string_view lowered) { return utils::contains_any(lowered, kIgnored); }

bool is_counted_gemini_failure(std::string_view lowered) { return utils::contains_any(lowered, kCounted); }

}  // namespace vexorant::commands::gemini_circuit_breaker
