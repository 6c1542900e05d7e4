// The body of the retired `refine_subtitles` command. Refinement now runs only inside the
// transcribe-and-refine pipeline; the command stays routed, decodes its argument and
// answers with a fixed error, touching no file, task, row or event.
#pragma once

#include <expected>
#include <string_view>

#include "model/command_requests.hpp"

namespace vexorant::commands::subtitle_refine {

inline constexpr std::string_view refine_subtitles_deprecated_error =
    "This feature has been deprecated. Subtitle refinement is now integrated into the transcription workflow. "
    "Please use the AI Transcription module to transcribe and refine subtitles in one step.";

// Logs one deprecation warning and fails with the fixed text, whatever the request holds.
std::expected<void, std::string> refine_subtitles(const model::RefineSubtitlesRequest& req);

}  // namespace vexorant::commands::subtitle_refine
