// Making the client of one Gemini model.
#include "commands/streaming_gemini/gemini_client.hpp"

#include <utility>

namespace vexorant::commands::streaming_gemini {

GeminiClient new_gemini_client(std::string_view api_key, std::string_view model, nlohmann::json generation_config) {
  return GeminiClient{
      .api_key = std::string(api_key),
      .model = std::string(model),
      .generation_config = std::move(generation_config),
      .client = http::Client::create(),
  };
}

}  // namespace vexorant::commands::streaming_gemini
