// The log target of the Gemini file store uploads.
#pragma once

#include <string_view>

namespace vexorant::commands::gemini_files {

inline constexpr std::string_view log_target = "vexorant_lib::commands::gemini_files";

}  // namespace vexorant::commands::gemini_files
