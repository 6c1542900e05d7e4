// The error texts of failed uploads to the Gemini file store.
#include "commands/streaming_gemini/files_upload_error.hpp"

#include <fmt/core.h>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/streaming_gemini/provider_error.hpp"

namespace vexorant::commands::streaming_gemini {

// Gives failed uploads their texts: a reply body yields its status or a fallback, and a transport
// error is worded and reported to the breaker. Cancellation returns before that, so a caller's
// stop does not count as a failure.
std::string gemini_files_error_status(std::string_view body) { return status_or_unknown(gemini_error_status(body)); }

std::string map_files_upload_error(const http::Error& error) {
  if (error.kind == http::ErrorKind::Cancelled) return error.text;
  std::string text = fmt::format("Failed to upload file to Gemini Files API: {}", error.text);
  gemini_circuit_breaker::record_gemini_failure(text);
  return text;
}

}  // namespace vexorant::commands::streaming_gemini
