// The markup of SRT and WebVTT cue text turned into what burn-in draws: the plain words
// the viewer reads, and the ASS dialogue text that carries the same words with the
// formatting as override tags. Pure functions.
//
// The markup is read by the subtitle-text module's reader (cue_markup_reading.hpp) with
// the rules of what is drawn: where the general readers keep an SRT's entities and
// braces as text and read ruby text, burn-in draws the characters, takes "{\...}" for
// formatting and leaves the ruby readings out. Formatting
// kept: <i> <b> <u> <s> as {\i1}...{\i0} and so on (nested tags of one kind switch
// once), <font color=...> as {\c&HBBGGRR&} (its </font> goes back to the colour before
// it, or to the style's with {\c}), and "{\...}" override blocks written in the cue as
// they stand. Removed, keeping their text: WebVTT voice, class, language, ruby and inline
// timestamp tags and every other tag. A &nbsp; is the ASS hard space "\h".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexorant::commands::subtitle_burn {

struct CueMarkupText {
  // The words as drawn, the lines joined with the ASS break "\N", each line's ends
  // trimmed once its tags are gone; lines that draw nothing (only tags) are left out.
  std::string drawn;
  // The ASS dialogue text: text runs escaped as for any cue text, tags as overrides.
  std::string script;
};

// The text lines of one cue (trimmed, not empty); open style tags and fonts carry over
// the lines, but no tag spans two.
CueMarkupText convert_cue_markup(std::span<const std::string_view> lines);

// The dialogue text to keep beside the drawn text: none when the script would write the
// drawn text the same way, so only cues that carry formatting hold one.
std::optional<std::string> script_text_beside(std::string_view drawn, std::string script);

struct DrawnCueText {
  std::string drawn;
  std::optional<std::string> script;
};

// `convert_cue_markup` and `script_text_beside` in one, without building a script text
// that is not kept.
DrawnCueText drawn_cue_text(std::span<const std::string_view> lines);

}  // namespace vexorant::commands::subtitle_burn
