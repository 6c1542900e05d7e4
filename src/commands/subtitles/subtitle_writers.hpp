// The full texts of SRT and WebVTT files made from a cue list. Nothing is sorted or
// filtered: the cues are written in the order given, with line feeds only and no
// byte-order mark. A cue text is written as stored except where it would not read back as
// the same one cue: its blank lines are left out, and in SRT "-->" in it becomes "→".
// WebVTT cue text is markup, in which "&" and "<" begin entities and tags; the texts the
// program holds are plain, so every one is escaped and any WebVTT reader shows it as it
// stands ("-->" included, written "--&gt;").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::subtitles {

// Numbered blocks "n\nHH:MM:SS,mmm --> HH:MM:SS,mmm\ntext\n\n"; an empty list gives "".
std::string segments_to_srt(const std::vector<model::SubtitleSegment>& segments);

// "WEBVTT\n\n", then blocks "HH:MM:SS.mmm --> HH:MM:SS.mmm\ntext\n\n".
std::string segments_to_vtt(const std::vector<model::SubtitleSegment>& segments);

// Appends `text` as WebVTT cue text: "&", "<" and ">" as "&amp;", "&lt;" and "&gt;",
// everything else as it stands (line breaks included: the caller keeps them out of the
// way of the block's end).
void append_vtt_escaped(std::string& out, std::string_view text);

}  // namespace vexorant::commands::subtitles
