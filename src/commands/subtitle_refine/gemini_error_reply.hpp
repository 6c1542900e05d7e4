// The error text of a refused non-streamed Gemini request of chunked refinement (token
// counting, cache creation, the implicit-cache range request), with one log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexorant::commands::subtitle_refine {

// "Gemini API error (<status> <reason>): provider_status=<Google status> http_status=<status>",
// followed by " reason=GEMINI_REGION_UNSUPPORTED" for a region refusal. The Google status
// is the body's error.status text, or "UNKNOWN". Logs the failure with the label. Never fails.
std::string map_refine_gemini_error(std::string_view label, std::string_view model, std::uint16_t status,
                                    std::string_view body);

}  // namespace vexorant::commands::subtitle_refine
