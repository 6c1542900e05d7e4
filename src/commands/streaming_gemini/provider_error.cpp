// Reading the Google status of an error body and building the provider error text.
#include "commands/streaming_gemini/provider_error.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "commands/error_handling/error_text.hpp"
#include "commands/error_handling/provider_field.hpp"

namespace vexorant::commands::streaming_gemini {

// Digs the Google status out of an error body and sets it beside the HTTP status in one short
// text. The status is redacted as soon as it is read, so both the formatter here and callers that
// log it get the redacted form. A body that gives no status still yields a usable text.
std::optional<std::string> gemini_error_status(std::string_view body) {
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // A body that does not parse comes back as a discarded value, which is not an object, so this
  // test covers broken JSON and an empty body too.
  if (!parsed.is_object()) return std::nullopt;
  const auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_object()) return std::nullopt;
  const auto status = error->find("status");
  if (status == error->end() || !status->is_string()) return std::nullopt;
  return error_handling::redact_provider_field(status->get<std::string>());
}

std::string status_or_unknown(std::optional<std::string> status) {
  return status ? std::move(*status) : std::string("UNKNOWN");
}

std::string format_gemini_provider_error(std::uint16_t status, std::string_view body) {
  // The body goes along only for the region check. For a 503 with an unreadable body the text
  // starts "provider_status=UNKNOWN http_status=503".
  return error_handling::annotate_region_reason(
      fmt::format("provider_status={} http_status={}", status_or_unknown(gemini_error_status(body)), status), body);
}

}  // namespace vexorant::commands::streaming_gemini
