// Segments made from a run of recognised words, for a chunk reply that has words but no
// segments.
#pragma once

#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::transcription_core {

// A segment closes before a word that starts more than 0.5 s after the previous word
// ended, that would make it last more than 8 s, or when its texts already hold more than
// 80 bytes. Word texts are joined as the service sent them, with nothing in between.
std::vector<model::WhisperSegment> transcription_group_words(const std::vector<model::WhisperWord>& words);

}  // namespace vexorant::commands::transcription_core
