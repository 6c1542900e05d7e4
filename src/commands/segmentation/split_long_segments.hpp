// Cutting subtitle segments that last too long or hold too many characters to be read
// while they are spoken.
#pragma once

#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::segmentation {

// Every segment longer than 5 s, or with more characters than its script allows (25 when
// most of its visible characters are CJK ideographs, kana or Hangul, else 50), is cut at
// sentence punctuation, clause punctuation or spaces into pieces whose times are shared in
// proportion to their characters; other segments pass unchanged. The result is sorted by
// start (stable). Never fails.
std::vector<model::SubtitleSegment> split_long_segments(std::vector<model::SubtitleSegment> segments);

}  // namespace vexorant::commands::segmentation
