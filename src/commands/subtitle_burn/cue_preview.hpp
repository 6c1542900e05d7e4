// The cue preview command of the burn-in screen: the cues of a subtitle file with their
// times, the file's format and, for ASS and SSA scripts, the whole script text.
#pragma once

#include "json/api_response.hpp"
#include "model/command_replies.hpp"
#include "model/command_requests.hpp"

namespace vexorant::commands::subtitle_burn {

// Fails only with "SUBTITLE_BURN_CUES_FAILED" "Subtitle cues could not be loaded"; the
// reason goes to the log alone.
json::ApiResponse<model::LoadSubtitleBurnCuesResponse> load_subtitle_burn_cues(
    const model::LoadSubtitleBurnCuesRequest& req);

}  // namespace vexorant::commands::subtitle_burn
