// The standard request body, sent through the one streamed send.
#include "commands/streaming_gemini/stream_generate_content.hpp"

#include <utility>

#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/send_stream_request.hpp"

namespace vexorant::commands::streaming_gemini {

// Joins the body builder and the sender: contents and instruction are moved into a new body, which
// goes out through the shared send.
std::expected<GeminiChunkStream, GeminiClientError> stream_generate_content(
    const GeminiClient& client, std::vector<nlohmann::json> contents, std::optional<std::string> system_instruction,
    std::stop_token stop) {
  // The generation settings are copied, as the client is const and keeps them for its next
  // request.
  nlohmann::json body =
      gemini_request_body(std::move(contents), client.generation_config, std::move(system_instruction));
  return send_gemini_stream_request(client, std::move(body), std::move(stop));
}

}  // namespace vexorant::commands::streaming_gemini
