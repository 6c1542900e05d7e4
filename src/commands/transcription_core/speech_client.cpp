// Building the speech-to-text client.
#include "commands/transcription_core/speech_client.hpp"

namespace vexorant::commands::transcription_core {

std::string http_client_error(const http::Error& error) { return "Failed to create HTTP client: " + error.text; }

std::expected<http::Client, std::string> build_speech_client() {
  http::ClientOptions options;
  options.user_agent = std::string(speech_user_agent);
  options.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(speech_request_timeout);
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(http_client_error(client.error()));
  return std::move(*client);
}

}  // namespace vexorant::commands::transcription_core
