// The log target of the speech transcription steps.
#pragma once

#include <string_view>

namespace vexorant::commands::transcription_core {

inline constexpr std::string_view log_target = "vexorant_lib::commands::transcription_core";

}  // namespace vexorant::commands::transcription_core
