// The passes of cue building, shared by the files that hold them; only cue_building.hpp is
// meant for callers.
#pragma once

#include <vector>

#include "commands/language_utils/chinese_script.hpp"
#include "commands/subtitles/cue_building.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::subtitles {

// The shortest cue; a cue that would end at or before its start ends this much after it.
inline constexpr double min_cue_length = 0.02;

// One cue per segment, in segment order, timed by the words that match its text.
std::vector<model::SubtitleSegment> align_segments_to_words(const std::vector<model::WhisperSegment>& segments,
                                                            const std::vector<model::WhisperWord>& words,
                                                            const language_utils::ScriptConverter& t2s);

// Cues that `prefer_segment_timing` picks take the times of the segment at their position.
void prefer_segment_times(std::vector<model::SubtitleSegment>& cues, const std::vector<model::WhisperSegment>& segments,
                          const language_utils::ScriptConverter& t2s);
bool prefer_segment_timing(const model::SubtitleSegment& cue, const model::WhisperSegment& segment,
                           const language_utils::ScriptConverter& t2s);

// Over-long cues replaced by lines of the words inside them.
std::vector<model::SubtitleSegment> recut_long_cues(const std::vector<model::SubtitleSegment>& cues,
                                                    const std::vector<model::WhisperWord>& words);

// Sorted by start, trimmed, empty cues dropped, short fragments joined to the cue before.
std::vector<model::SubtitleSegment> merge_fragments(std::vector<model::SubtitleSegment> cues);

std::vector<model::SubtitleSegment> drop_flash_duplicates(const std::vector<model::SubtitleSegment>& cues,
                                                          const language_utils::ScriptConverter& t2s);

}  // namespace vexorant::commands::subtitles
