// Chinese segments whose pieces the service separated with blanks, cut into one segment
// per piece.
#pragma once

#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::transcription_core {

// A segment whose trimmed text holds a CJK ideograph (U+4E00-U+9FFF, U+3400-U+4DBF,
// U+20000-U+2A6DF) and a blank becomes one segment per blank-separated piece, each
// taking a share of the time in proportion to its characters. Other segments, and those
// with fewer than two pieces, come back unchanged.
std::vector<model::SubtitleSegment> split_spaced_cjk_segments(const std::vector<model::SubtitleSegment>& segments);

}  // namespace vexorant::commands::transcription_core
