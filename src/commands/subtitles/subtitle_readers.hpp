// Readers that turn the text of an SRT, WebVTT, ASS or SSA file into timed cues. They
// never fail: a block or line they cannot use is skipped, so a file with nothing usable
// gives an empty list. Cues keep file order; nothing is sorted or merged.
#pragma once

#include <string_view>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::subtitles {

// WebVTT when the path's extension (after its last full stop, lower-cased) is "vtt",
// else SRT.
std::vector<model::SubtitleSegment> parse_subtitle_text(std::string_view text, std::string_view path);

// WebVTT for "vtt", the "[Events]" dialogue of an ASS script for "ass" and "ssa", else SRT.
std::vector<model::SubtitleSegment> parse_subtitle_file(std::string_view text, std::string_view path);

// WebVTT cues; header, NOTE, STYLE and REGION blocks are passed over.
std::vector<model::SubtitleSegment> parse_vtt_cues(std::string_view text);

// SRT cues.
std::vector<model::SubtitleSegment> parse_srt_cues(std::string_view text);

// The dialogue rows of the "[Events]" section of an ASS or SSA script, read through that
// section's Format columns, with override blocks removed.
std::vector<model::SubtitleSegment> parse_ass_events(std::string_view text);

}  // namespace vexorant::commands::subtitles
