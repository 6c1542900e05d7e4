// Segments made from a run of recognised words, for a chunk reply that has words but no
// segments.
#pragma once

#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::transcription_core {

// The segments of `segmentation::group_words_into_segments` (the one coarse rule: 0.5 s
// pause, 8 s span, 80 bytes), as a speech reply's segments.
std::vector<model::WhisperSegment> transcription_group_words(const std::vector<model::WhisperWord>& words);

}  // namespace vexorant::commands::transcription_core
