// Building the speech-to-text client.
#include "commands/transcription_core/speech_client.hpp"

#include "http/request_limits.hpp"

namespace vexorant::commands::transcription_core {

// Builds the client from request limits read afresh on each call, and turns a failed creation into
// a message for the run's error.
std::string http_client_error(const http::Error& error) { return "Failed to create HTTP client: " + error.text; }

std::expected<http::Client, std::string> build_speech_client() {
  http::ClientOptions options;
  options.user_agent = std::string(speech_user_agent);
  const http::RequestLimits limits = http::request_limits();
  options.connect_timeout = limits.connect;
  options.total_timeout = limits.speech_total;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(http_client_error(client.error()));
  // Moves the client out of the local result, so ownership passes to the caller.
  return std::move(*client);
}

}  // namespace vexorant::commands::transcription_core
