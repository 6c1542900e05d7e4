// The SRT, WebVTT and plain-text bodies of a transcription's output files. Times are
// rounded once to whole milliseconds, texts are trimmed, and the SRT body splits spaced
// Chinese segments first; the writers of the subtitle files that later steps produce
// keep texts as stored and round differently.
#pragma once

#include <string>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::transcription_core {

// Numbered cues "n\nHH:MM:SS,mmm --> HH:MM:SS,mmm\ntext\n\n"; an empty list gives "".
std::string transcription_segments_to_srt(const std::vector<model::SubtitleSegment>& segments);

// "WEBVTT\n\n", then cues "HH:MM:SS.mmm --> HH:MM:SS.mmm\ntext\n\n" without numbers, the
// texts escaped as WebVTT cue text.
std::string transcription_segments_to_vtt(const std::vector<model::SubtitleSegment>& segments);

// The trimmed texts joined with one blank.
std::string segments_to_text(const std::vector<model::SubtitleSegment>& segments);

}  // namespace vexorant::commands::transcription_core
