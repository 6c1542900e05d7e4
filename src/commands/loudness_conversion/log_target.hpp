// The log target of the loudness-normalised conversion: a step of the speech
// transcription, it logs as the transcription's other steps do.
#pragma once

#include <string_view>

namespace vexorant::commands::loudness_conversion {

inline constexpr std::string_view log_target = "vexorant_lib::commands::transcription_core";

}  // namespace vexorant::commands::loudness_conversion
