// Reading the cues that burn-in draws into a video from the text of an SRT, WebVTT, ASS
// or SSA file, and the clock-time reader they share with ffmpeg's progress lines. Pure
// functions: nothing fails, logs or touches a file; what does not read is passed over.
//
// Line breaks in a cue's text: the SRT and WebVTT readers join lines with the ASS break
// "\N"; the ASS reader gives line feeds. The script writer makes both "\N".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/command_replies.hpp"

namespace vexorant::commands::subtitle_burn {

using model::SubtitleBurnCue;

// "[[hours:]minutes:]seconds" with "," or "." as the decimal separator, after trimming:
// two or three fields, each any decimal number (no range limits, signs allowed).
// 00:00:01,500 is 1.5; 01:02.25 is 62.25; 12.5 and 00:00:00:01 are no time.
std::optional<double> parse_clock_time(std::string_view text);

// One SRT or WebVTT block: lines before the first line holding "-->" are ignored, the
// timing line gives start and end (anything after the end time is ignored), and the later
// lines, trimmed and non-empty, joined with "\N" are the text. No cue when a time does not
// read, start is not before end, or there is no text.
std::optional<SubtitleBurnCue> parse_burn_cue_block(std::string_view block);

// The blocks of an SRT or WebVTT text: "\r\n" becomes "\n", then the text is split at
// every "\n\n". The views point into `normalized`.
std::vector<std::string_view> split_burn_cue_blocks(std::string_view text, std::string& normalized);

// Every block through `parse_burn_cue_block`, untrimmed, keeping the cues in block order.
std::vector<SubtitleBurnCue> collect_srt_burn_cues(const std::vector<std::string_view>& blocks);

std::vector<SubtitleBurnCue> read_srt_burn_cues(std::string_view text);
// Header, NOTE and STYLE blocks are passed over; the rest go through the block parser.
std::vector<SubtitleBurnCue> read_vtt_burn_cues(std::string_view text);
// The "Dialogue:" rows of the "[Events]" section, read through that section's "Format:"
// columns, with override blocks removed and "\N", "\n" and "\h" turned into line feeds
// and a space.
std::vector<SubtitleBurnCue> read_ass_cues(std::string_view text);

}  // namespace vexorant::commands::subtitle_burn
