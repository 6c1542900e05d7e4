// The prompt that asks a model to turn one chunk of cue text into paragraphs, either in
// the source language or translated into a named one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::video_transcript {

// The English name of a language code ("zh-CN" gives "Simplified Chinese"); the code
// itself when the table does not hold it. The comparison is exact and case-sensitive.
std::string_view transcript_language_name(std::string_view code);

// The cue texts joined into one line of running text, then the organising prompt (for an
// empty language or "auto" in any ASCII case, after trimming) or the translating prompt
// naming the trimmed language. The joined text is the prompt's last line.
std::string build_transcript_prompt(const std::vector<model::SubtitleSegment>& segments, std::string_view language);

}  // namespace vexorant::commands::video_transcript
