// Making the client of one Gemini model.
#include "commands/streaming_gemini/gemini_client.hpp"

#include <utility>

#include "commands/streaming_gemini/gemini_request.hpp"

namespace vexorant::commands::streaming_gemini {

// Copies the key and the model id, so the caller's views may expire, and takes over the settings
// and the stop token. A failure to create the HTTP client is stored in the result, not reported
// here.
GeminiClient new_gemini_client(std::string_view api_key, std::string_view model, nlohmann::json generation_config,
                               std::stop_token stop) {
  return GeminiClient{
      .api_key = std::string(api_key),
      .model = std::string(model),
      .generation_config = std::move(generation_config),
      .client = gemini_stream_client(),
      .stop = std::move(stop),
  };
}

}  // namespace vexorant::commands::streaming_gemini
