// Refinement of one chunk's segments with its uploaded audio: the model hears the
// recording and answers with corrected segments and times of its own, in the shape of a
// response schema. Each model of the refine chain gets one try.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/subtitle_refine/multimodal_reply.hpp"
#include "commands/subtitle_refine/refine_services.hpp"
#include "model/glossary.hpp"
#include "model/model_chains.hpp"
#include "model/pre_analysis.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

// What the pipeline knows about the chunk besides its segments.
struct MultimodalRefineContext {
  std::string audio_uri;  // the Gemini file URI of the chunk's audio
  std::vector<model::GlossaryItem> glossary;
  std::vector<model::SpeakerProfile> speakers;
  std::optional<model::ContentSummary> content_summary;
  // Where the chunk lies on the media's timeline; the reply's times are held to it.
  std::optional<ChunkSpan> span;
};

// An empty list comes back at once, with nothing read or sent. A model whose request or
// stream fails hands over to the next at once; the first answer read to its end decides,
// through the reply reader (which may give back the input segments). Errors: "Gemini API
// key not configured", the reader's error, "All models in refine chain failed
// (multimodal). Last error: {}".
std::expected<std::vector<model::SubtitleSegment>, std::string> refine_multimodal(
    const std::vector<model::SubtitleSegment>& segments, const MultimodalRefineContext& context,
    const RefineServices& services = {});

// The request body for one model entry.
nlohmann::json multimodal_request_body(const model::GeminiModelConfig& entry, const std::string& audio_uri,
                                       const std::string& prompt, const nlohmann::json& response_schema);

}  // namespace vexorant::commands::subtitle_refine
