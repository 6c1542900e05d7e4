// The instruction text that follows the audio parts of a pre-analysis request.
#pragma once

#include <string>

namespace vexorant::commands::pre_analysis {

// A new copy of the fixed English instruction (2,645 bytes, no placeholders, no line
// break after its last line).
std::string pre_analysis_prompt();

}  // namespace vexorant::commands::pre_analysis
