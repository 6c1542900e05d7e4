// Display texts of the Gemini client errors.
#include "commands/streaming_gemini/client_error.hpp"

#include <fmt/core.h>

namespace vexorant::commands::streaming_gemini {
namespace {

// The same text that the HTTP client gives a transfer its caller stopped.
constexpr std::string_view kCancelled = "Cancelled";

}  // namespace

GeminiClientError GeminiClientError::cancelled() { return http(std::string(kCancelled)); }

bool GeminiClientError::is_cancellation() const { return kind == Kind::Http && message == kCancelled; }

std::string fmt_gemini_client_error(const GeminiClientError& error) {
  using Kind = GeminiClientError::Kind;
  switch (error.kind) {
    case Kind::Http: return error.message;
    case Kind::Connection: return fmt::format("Connection failed: {}", error.message);
    case Kind::Api: return fmt::format("API error ({}): {}", error.status, error.message);
    case Kind::Parse: return fmt::format("Parse error: {}", error.message);
    case Kind::Stream: return fmt::format("Stream interrupted: {}", error.message);
    case Kind::Timeout: return "Request timeout";
  }
  return error.message;
}

}  // namespace vexorant::commands::streaming_gemini
