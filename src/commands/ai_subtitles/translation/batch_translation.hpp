// One batch of cues translated over the translation model chain: one prompt, up to three
// attempts per model with waits of 1 s and 2 s, each streamed reply repaired and read as
// a JSON array of cues, accepted only with as many cues as were sent.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ai_subtitles/store/model_call_env.hpp"
#include "commands/ai_subtitles/store/task_rows.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::ai_subtitles {

// The batch's cues with the texts of the accepted reply, in order; the times stay those
// of the cues sent, whatever the reply says. Errors:
// "Gemini API key not configured" without a stored key (no request made); the text of
// the first error the classifier calls permanent (the chain stops there); otherwise
// "Translation failed after trying all {n} models:\n" and one line per model with its
// last error.
std::expected<std::vector<model::SubtitleSegment>, std::string> translate_batch_with_models(
    const std::vector<model::SubtitleSegment>& segments, std::string_view target_language,
    const std::vector<GlossaryTermRow>& glossary, const std::vector<std::string>& context,
    const ModelCallEnv& env = {});

}  // namespace vexorant::commands::ai_subtitles
