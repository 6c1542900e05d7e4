// Building and writing the streamed generation request body.
#include "commands/streaming_gemini/request_body.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "json/free_value.hpp"
#include "json/writer.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

// Assembles the request as a generic JSON value and turns it into text only at the end. The user
// entry and the system instruction share one helper for their "parts" list, and the safety
// settings are rebuilt from this table for each body.
constexpr std::array<std::string_view, 4> kHarmCategories{
    "HARM_CATEGORY_HARASSMENT",
    "HARM_CATEGORY_HATE_SPEECH",
    "HARM_CATEGORY_SEXUALLY_EXPLICIT",
    "HARM_CATEGORY_DANGEROUS_CONTENT",
};

nlohmann::json text_parts(std::string text) {
  // The explicit `array` keeps the outer level a list, while the inner braces, a name and value
  // pair, become an object.
  return nlohmann::json::array({nlohmann::json{{"text", std::move(text)}}});
}

}  // namespace

nlohmann::json user_text_content(std::string prompt) {
  return nlohmann::json{{"parts", text_parts(std::move(prompt))}, {"role", "user"}};
}

nlohmann::json gemini_safety_settings() {
  nlohmann::json settings = nlohmann::json::array();
  for (const std::string_view category : kHarmCategories) {
    settings.push_back(nlohmann::json{{"category", category}, {"threshold", "BLOCK_NONE"}});
  }
  return settings;
}

nlohmann::json gemini_request_body(std::vector<nlohmann::json> contents, nlohmann::json generation_config,
                                   std::optional<std::string> system_instruction) {
  nlohmann::json body = nlohmann::json::object();
  // The vector turns into a JSON array, so no contents at all give [] and not null.
  body["contents"] = nlohmann::json(std::move(contents));
  body["generationConfig"] = std::move(generation_config);
  body["safetySettings"] = gemini_safety_settings();
  if (system_instruction) {
    // Unlike a user entry, the instruction carries no "role".
    body["systemInstruction"] = nlohmann::json{{"parts", text_parts(std::move(*system_instruction))}};
  }
  return body;
}

std::string gemini_body_text(const nlohmann::json& body) {
  json::Writer writer(json::Layout::compact);
  json::write_free_value(writer, body);
  return writer.take();
}

}  // namespace vexorant::commands::streaming_gemini
