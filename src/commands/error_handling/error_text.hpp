// What an error text says: a quota or region refusal, an unavailable service, an HTTP
// status; and the two display helpers for error texts. The tests take lower-cased text
// unless said otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexorant::commands::error_handling {

inline constexpr std::string_view region_unsupported_code = "GEMINI_REGION_UNSUPPORTED";

bool is_quota_error(std::string_view lowered);
bool is_region_error(std::string_view lowered);
bool is_service_unavailable(std::string_view lowered);

// The first status in 100..599 after "status", "http", "error" or in parentheses, else
// the first of a few bare codes found anywhere (also inside longer numbers). Links are
// left out of the search, so that a port or a path number is never taken for a status.
std::optional<std::uint16_t> extract_http_status(std::string_view lowered);

// "GEMINI_REGION_UNSUPPORTED" when the body is a Gemini error object whose message is a
// region refusal.
std::optional<std::string> detect_region_error_in_body(std::string_view body);
// The message with " reason=<code>" appended when the body is a region refusal.
std::string annotate_region_reason(std::string message, std::string_view body);

// At most 100 bytes, cut on a character boundary and followed by "..." when cut.
std::string truncate_message(std::string_view text);
// "m:ss-m:ss" of whole seconds; minutes are not wrapped into hours.
std::string format_time_range(double start_seconds, double end_seconds);

}  // namespace vexorant::commands::error_handling
