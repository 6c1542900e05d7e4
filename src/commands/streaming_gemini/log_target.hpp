// The log target of the streamed Gemini requests and their reader.
#pragma once

#include <string_view>

namespace vexorant::commands::streaming_gemini {

inline constexpr std::string_view log_target = "vexorant_lib::commands::streaming_gemini";

}  // namespace vexorant::commands::streaming_gemini
