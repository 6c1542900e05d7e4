// Display texts of the Gemini client errors.
#include "commands/streaming_gemini/client_error.hpp"

#include <fmt/core.h>

#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::streaming_gemini {

// Words each error for display and recognises a cancellation. That has no kind of its own: it is
// an Http error with a fixed text, so maker and test must change together.
GeminiClientError GeminiClientError::cancelled() { return http(std::string(utils::cancelled_error)); }

bool GeminiClientError::is_cancellation() const { return kind == Kind::Http && message == utils::cancelled_error; }

std::string fmt_gemini_client_error(const GeminiClientError& error) {
  using Kind = GeminiClientError::Kind;
  switch (error.kind) {
    case Kind::Http:
      return error.message;
    case Kind::Connection:
      return fmt::format("Connection failed: {}", error.message);
    case Kind::Api:
      return fmt::format("API error ({}): {}", error.status, error.message);
    case Kind::Parse:
      return fmt::format("Parse error: {}", error.message);
    case Kind::Stream:
      return fmt::format("Stream interrupted: {}", error.message);
    case Kind::Timeout:
      return "Request timeout";
  }
  // Reached only if `kind` holds a value outside the enumerators, since every case above returns.
  return error.message;
}

}  // namespace vexorant::commands::streaming_gemini
