// Reading the cues that burn-in draws into a video from the text of an SRT, WebVTT, ASS
// or SSA file, and the clock-time reader they share with ffmpeg's progress lines. Pure
// functions: nothing fails, logs or touches a file; what does not read is passed over.
//
// A cue's text is what is drawn: SRT and WebVTT markup and ASS override blocks are gone,
// and a cue that draws nothing is no cue. Blocks, times and text lines are cut as the
// general subtitle readers cut them; the markup is read by the same reader with the rules
// of what is drawn (cue_markup.hpp), so the words differ from theirs only in entities,
// override blocks and ruby readings. The formatting of SRT and WebVTT markup goes into
// the cue's script text; ASS rows carry none, since a script is read for cues only when
// it is restyled.
//
// Line breaks in a cue's text: the SRT and WebVTT readers join lines with the ASS break
// "\N"; the ASS reader gives line feeds. The script writer makes both "\N".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/command_replies.hpp"

namespace vexorant::commands::subtitle_burn {

using model::SubtitleBurnCue;

// "[[hours:]minutes:]seconds" with "," or "." as the decimal separator, after trimming:
// two or three fields, each any finite decimal number (no range limits, signs allowed).
// 00:00:01,500 is 1.5; 01:02.25 is 62.25; 12.5 and 00:00:00:01 are no time. The grammar of
// the general subtitle readers' timestamps, so both read a file alike.
std::optional<double> parse_clock_time(std::string_view text);

// One SRT or WebVTT block, read by `subtitles::read_cue_lines`: lines before the first
// line holding "-->" are ignored, the timing line gives start and end (anything after
// the end time is ignored), and the later lines, cleaned (byte-order marks and white
// space at their ends gone) and non-empty, are the text: their markup converted, joined
// with "\N". No cue when a time does not read, start is not before end, or the text
// draws nothing.
std::optional<SubtitleBurnCue> parse_burn_cue_block(std::string_view block);

// The blocks of an SRT or WebVTT text as the general subtitle readers find them: leading
// byte-order marks go, "\r\n" and a lone "\r" end lines like "\n", a line that is
// white space only separates blocks, and so does a timing line after a cue without one
// (`subtitles::split_text_blocks`). Each block's lines joined with "\n".
std::vector<std::string> split_burn_cue_blocks(std::string_view text);

// Every block through `parse_burn_cue_block`, keeping the cues in block order.
std::vector<SubtitleBurnCue> collect_srt_burn_cues(std::span<const std::string> blocks);

std::vector<SubtitleBurnCue> read_srt_burn_cues(std::string_view text);
// Header, NOTE and STYLE blocks are passed over; the rest go through the block parser.
std::vector<SubtitleBurnCue> read_vtt_burn_cues(std::string_view text);
// The "Dialogue:" rows of the "[Events]" section, read through that section's "Format:"
// columns. The drawn text has the override blocks removed and "\N", "\n" and "\h" turned
// into line feeds and a space; no cue carries a script text.
std::vector<SubtitleBurnCue> read_ass_cues(std::string_view text);

}  // namespace vexorant::commands::subtitle_burn
