// What an audio refinement request says besides the audio, and the shape its answer must
// take.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/glossary.hpp"
#include "model/pre_analysis.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

// The prompt: the rules, the content context, glossary and speaker sections when there
// is something to put in them, the two fixed rules, and the segments as indented JSON.
std::string build_multimodal_refine_prompt(const std::vector<model::SubtitleSegment>& segments,
                                           const std::vector<model::GlossaryItem>& glossary,
                                           const std::vector<model::SpeakerProfile>& speakers,
                                           const std::optional<model::ContentSummary>& summary);

// An array of objects with a numeric start and end, a text and an optional speaker.
nlohmann::json build_refine_response_schema();

}  // namespace vexorant::commands::subtitle_refine
