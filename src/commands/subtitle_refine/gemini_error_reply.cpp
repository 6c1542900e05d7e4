// Mapping a refused reply to its error text.
#include "commands/subtitle_refine/gemini_error_reply.hpp"

#include <fmt/core.h>

#include "commands/error_handling/error_text.hpp"
#include "commands/streaming_gemini/provider_error.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "http/status.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtitle_refine {

// Builds one line from the HTTP status and the Google status found in the body, logs the failure,
// and hands line and body to the region check, which may add its reason.
std::string map_refine_gemini_error(std::string_view label, std::string_view model, std::uint16_t status,
                                    std::string_view body) {
  const std::string provider_status = streaming_gemini::status_or_unknown(streaming_gemini::gemini_error_status(body));
  logger::warn(log_target,
               "[Sub:Refine] Gemini API request failed provider=gemini model={} http_status={} google_status={} "
               "status={}",
               model, status, provider_status, label);
  // A 429 whose body says RESOURCE_EXHAUSTED gives "Gemini API error (429 Too Many Requests):
  // provider_status=RESOURCE_EXHAUSTED http_status=429". The body is passed along for the region
  // check only.
  return error_handling::annotate_region_reason(fmt::format("Gemini API error ({}): provider_status={} http_status={}",
                                                            http::status_text(status), provider_status, status),
                                                body);
}

}  // namespace vexorant::commands::subtitle_refine
