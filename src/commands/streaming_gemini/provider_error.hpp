// What a failed Gemini reply says: the Google status of its error body, and the provider
// error text built from it. The body itself never enters the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexorant::commands::streaming_gemini {

// The text of "status" inside the "error" object of the body; none when the body is not
// JSON, has no "error", or its "status" is missing or not a text. The text is redacted
// (`redact_provider_field`): it goes into log lines and stored errors.
std::optional<std::string> gemini_error_status(std::string_view body);

// The given status, or "UNKNOWN".
std::string status_or_unknown(std::optional<std::string> status);

// "provider_status=<Google status> http_status=<status>", followed by
// " reason=GEMINI_REGION_UNSUPPORTED" when the body is a region refusal.
std::string format_gemini_provider_error(std::uint16_t status, std::string_view body);

}  // namespace vexorant::commands::streaming_gemini
