// Recognised segments that cross a chunk join. The merge keeps the earlier chunk's words
// only up to the later chunk's start, but a segment that began before that start keeps its
// whole text, and so would speak again what the later chunk recognised after the join.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::ai_subtitles {

// Each segment that starts before a join and ends after it keeps only what its words said
// before the join: the text up to those words (as the segment wrote it, else the words'
// own texts) and the end of the last of them. A crossing segment without words before
// the join goes. `joins` are the starts of every chunk after the first, ascending; the
// segments and words are the merge's, sorted by start. Fails only when the script
// converter that the matching needs cannot be built.
std::expected<std::vector<model::WhisperSegment>, std::string> end_segments_at_joins(
    std::vector<model::WhisperSegment> segments, const std::vector<model::WhisperWord>& words,
    const std::vector<double>& joins);

}  // namespace vexorant::commands::ai_subtitles
