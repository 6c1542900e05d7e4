// The final subtitle cues of a transcript, built from the recogniser's segments and its
// timed words: each segment takes the times of the words that spoke it unless those look
// implausible, over-long cues are re-cut, tiny fragments join the cue before them, flashes
// and echoes go, and the cues are ordered without overlap and cut to readable length.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::subtitles {

// Without segments the words are grouped into lines; without words the segments are used
// as they are. Fails only when the shared Chinese script converter that the matching keys
// need cannot be built.
std::expected<std::vector<model::SubtitleSegment>, std::string> build_subtitle_cues(
    const std::vector<model::WhisperSegment>& segments, const std::vector<model::WhisperWord>& words);

// True when the cue should take the times of the segment it came from: its text matches
// the segment's, and it is either a sliver of a clearly longer segment or far longer than
// the segment for the few words or characters it holds.
std::expected<bool, std::string> prefer_segment_timing(const model::SubtitleSegment& cue,
                                                       const model::WhisperSegment& segment);

// The cues without flashes (at most 0.03 s next to a neighbour) and echoes (at most
// 0.12 s next to a neighbour with a similar text).
std::expected<std::vector<model::SubtitleSegment>, std::string> drop_flash_duplicates(
    std::vector<model::SubtitleSegment> cues);

// Stable sort by start; then no negative first start, no start before the previous end,
// and every end after its start: cues a player shows one after another.
void order_cues(std::vector<model::SubtitleSegment>& cues);

}  // namespace vexorant::commands::subtitles
