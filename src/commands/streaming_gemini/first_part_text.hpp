// The answer text of a whole (not streamed) Gemini reply: the text of the first part of
// the first candidate, as the refinement's range requests and the pre-analysis read it.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexorant::commands::streaming_gemini {

// candidates[0].content.parts[0].text, viewed in the reply, when every step of the way is
// there with the right type; none otherwise.
std::optional<std::string_view> first_part_text(const nlohmann::json& reply);

}  // namespace vexorant::commands::streaming_gemini
