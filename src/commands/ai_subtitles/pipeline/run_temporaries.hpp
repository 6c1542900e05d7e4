// The temporary files of one transcribe-and-refine run (the converted audio, the chunk
// files, the two intermediate transcription files), owned together and removed when the
// run ends, whichever way it ends: they hold copies of the user's recording and its
// transcript in the shared temporary folder, and a later run of the subtask makes fresh ones.
#pragma once

#include <vector>

#include "utils/temp_file.hpp"

namespace vexorant::commands::ai_subtitles {

using RunTemporaries = std::vector<utils::TempFile>;

}  // namespace vexorant::commands::ai_subtitles
