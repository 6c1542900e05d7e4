// The log target of the transcript work.
#pragma once

#include <string_view>

namespace vexorant::commands::video_transcript {

inline constexpr std::string_view log_target = "vexorant_lib::commands::video_transcript";

}  // namespace vexorant::commands::video_transcript
