// The one user message that asks Gemini to translate a batch of cues: a fixed Chinese
// instruction naming the target language, the group's glossary and the previously
// translated lines when there are any, and the batch itself as indented JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/ai_subtitles/store/task_rows.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::ai_subtitles {

// The language's own name for a code ("ja" gives "日本語"), compared exactly and
// case-sensitively; any other code is returned as it is.
std::string_view target_language_display_name(std::string_view code);

// The prompt, ending after its last instruction line without a line break.
std::string build_translation_prompt(const std::vector<model::SubtitleSegment>& segments,
                                     std::string_view target_language, const std::vector<GlossaryTermRow>& glossary,
                                     const std::vector<std::string>& context);

}  // namespace vexorant::commands::ai_subtitles
