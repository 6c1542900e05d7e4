// The text side of a transcript: line breaks made uniform, lines collapsed, pieces of cue
// text joined into running text with the spacing rule, and a cue list cut into one-hour
// chunks. Pure functions over their arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::video_transcript {

// "\r\n", then every remaining "\r", becomes "\n".
std::string normalize_line_breaks(std::string_view text);

// The text split at "\n"; a final "\n" gives no empty line after it, and an empty text
// gives no line at all.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces between runs of white space, joined with one space.
std::string collapse_white_space(std::string_view line);

// Appends `piece` to `running`, with one space before it unless the characters that meet
// (the last one of `running` and the first one of `piece` that are not white space) are
// a closing mark after anything, anything after an opening mark, two CJK characters, or
// a full-width closing mark on either side.
void join_cue_texts(std::string& running, std::string_view piece);

// Consecutive copies of the segments, a new chunk starting when a segment ends after the
// current boundary (3600 s, growing by 3600 s per closed chunk). An empty list gives no
// chunk; the first segment always opens the first chunk.
std::vector<std::vector<model::SubtitleSegment>> split_segments_into_hour_chunks(
    const std::vector<model::SubtitleSegment>& segments);

}  // namespace vexorant::commands::video_transcript
