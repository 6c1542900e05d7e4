// The ASS script that ffmpeg draws into the picture: one "Default" style that carries the
// whole look of a burn-in style, and one dialogue line per cue. Also the conversion of the
// style's colour texts into ASS colours and the clean-up of the font name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/burn_in_options.hpp"
#include "model/command_replies.hpp"

namespace vexorant::commands::subtitle_burn {

// The script, every line ending in one line feed. A missing or zero video size gives a
// play resolution of 1920 by 1080; sizes, margins, outline, shadow and spacing are held to
// their limits; a margin percentage puts the text at the bottom whatever the position says.
// A cue's dialogue text is its script text when it has one (its formatting as override
// tags), else its drawn text escaped.
std::string write_ass_script(const std::vector<model::SubtitleBurnCue>& cues, const model::BurnInStyle& style,
                             std::optional<std::uint32_t> video_width, std::optional<std::uint32_t> video_height);

// "#RRGGBB" gives "&H00BBGGRR" and "#AARRGGBB" gives "&HAABBGGRR" (any number of leading
// "#", blanks around allowed); anything else gives `fallback`.
std::string css_color_to_ass_or(std::string_view color, std::string_view fallback);
// The same, but always opaque ("&H00BBGGRR"), and "&H00000000" for anything unreadable.
std::string css_color_to_ass(std::string_view color);

// Cue text as ASS dialogue text: carriage returns go, line feeds become "\N", and "{" and
// "}" become "(" and ")" so that no text of a cue can open an override block. Other
// backslashes stay, so a "\N" in the text is a line break.
std::string escape_ass_dialogue_text(std::string_view text);
// The same written onto the end of `out`.
void append_ass_dialogue_text(std::string& out, std::string_view text);
// Whether `escaped` is what `escape_ass_dialogue_text` makes of `text` (built nowhere).
bool is_escaped_ass_dialogue_text(std::string_view escaped, std::string_view text);

// Commas, line feeds and carriage returns become spaces; blanks at both ends go.
std::string sanitize_ass_font_name(std::string_view name);

}  // namespace vexorant::commands::subtitle_burn
