// How the markup of one SRT or WebVTT cue line reads, piece by piece: tags, entities,
// "{\...}" override blocks and the plain words between them. Every reader of cue text
// walks a line through `read_cue_markup`; what counts as markup beside the tags is the
// reader's `CueMarkupRules`, since an SRT holds its "&" and "{" as its author wrote them
// while WebVTT escapes its "&" and "<", and burn-in draws what a player would show.
//
// A tag is "<name ...>" or "</name>" with a name that begins with an ASCII letter
// (WebVTT adds ".class" parts), or an inline timestamp "<00:00:01.000>"; a "<" that opens
// none ("a < b", "<3", "x<") is text, and so is a ">" outside a tag. Tags do not span
// lines. The entities &amp; &lt; &gt; &quot; &apos; &nbsp; &lrm; &rlm; and numeric ones
// naming a character that is no control character become their characters; any other
// "&" is text. The ruby text inside <rt> and <rp> is a reading aid above the line, which
// burn-in does not draw.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexorant::commands::subtitles {

inline constexpr std::string_view kNoBreakSpace = "\xC2\xA0";

struct CueTag {
  bool closing = false;
  std::string name;  // ASCII lower case; empty for an inline timestamp
  std::string_view attributes;
  std::size_t end = 0;  // the position after the ">"
};

// The tag that the "<" at `pos` opens, or none when that "<" is text.
std::optional<CueTag> read_cue_tag(std::string_view line, std::size_t pos);

struct CueEntity {
  std::string text;
  std::size_t end = 0;  // the position after the ";"
};

// The entity that the "&" at `pos` opens, or none when that "&" is text.
std::optional<CueEntity> read_cue_entity(std::string_view line, std::size_t pos);

// The position after the "}" of the override block "{\...}" that starts at `pos`, or npos.
std::size_t override_block_end(std::string_view line, std::size_t pos);

// The position of the first character from `pos` on that may start markup, or the size.
std::size_t markup_start_from(std::string_view line, std::size_t pos);

// What a reader takes for markup beside the tags; what it does not take is text.
struct CueMarkupRules {
  bool override_blocks = false;  // "{\...}" blocks
  bool entities = false;         // character references, decoded
  bool hide_ruby_text = false;   // the text inside <rt> and <rp> is not read
};

// The general readers: an SRT's text is its author's, an "&" or a "{\an8}" included
// (subtitle tools hand placement tags on through translations); WebVTT escapes "&" and
// "<" itself. Ruby text stays, only its tags go.
inline constexpr CueMarkupRules kSrtCueMarkup{};
inline constexpr CueMarkupRules kWebVttCueMarkup{.entities = true};
// What burn-in draws: override blocks are formatting, entities their characters, ruby
// text is not drawn.
inline constexpr CueMarkupRules kDrawnCueMarkup{.override_blocks = true, .entities = true, .hide_ruby_text = true};

// What carries over the lines of one cue.
struct CueMarkupState {
  int ruby_depth = 0;  // open <rt> and <rp> tags
};

// Walks one line by `rules` and hands its pieces to the sink in order:
//   sink.text(std::string_view)             words that are read (entities decoded)
//   sink.hard_space()                       a &nbsp; (with `entities`)
//   sink.tag(const CueTag&)                 every tag, <rt> and <rp> included
//   sink.override_block(std::string_view)   a "{\...}" block as it stands (with
//                                           `override_blocks`)
template <typename Sink>
void read_cue_markup(std::string_view line, const CueMarkupRules& rules, CueMarkupState& state, Sink& sink) {
  for (std::size_t pos = 0; pos < line.size();) {
    const char c = line[pos];
    if (c == '<') {
      if (auto tag = read_cue_tag(line, pos)) {
        if (rules.hide_ruby_text && (tag->name == "rt" || tag->name == "rp")) {
          if (!tag->closing) ++state.ruby_depth;
          if (tag->closing && state.ruby_depth > 0) --state.ruby_depth;
        }
        sink.tag(*tag);
        pos = tag->end;
        continue;
      }
    } else if (c == '{' && rules.override_blocks) {
      if (const std::size_t end = override_block_end(line, pos); end != std::string_view::npos) {
        sink.override_block(line.substr(pos, end - pos));
        pos = end;
        continue;
      }
    } else if (c == '&' && rules.entities) {
      if (auto entity = read_cue_entity(line, pos)) {
        if (state.ruby_depth == 0) {
          if (entity->text == kNoBreakSpace) {
            sink.hard_space();
          } else {
            sink.text(entity->text);
          }
        }
        pos = entity->end;
        continue;
      }
    }
    // Plain text up to the next character that may start markup; a character that
    // started none is plain text of its own.
    const std::size_t run_end = markup_start_from(line, pos + 1);
    if (state.ruby_depth == 0) sink.text(line.substr(pos, run_end - pos));
    pos = run_end;
  }
}

// Trims the white space at both ends of `text` from `from` on, in place.
void trim_tail_in_place(std::string& text, std::size_t from);

// The words that the cue's text lines read by `rules`, the lines joined with `line_break`:
// each line's ends trimmed once its markup is gone, lines that read nothing left out.
std::string plain_cue_text(std::span<const std::string_view> lines, std::string_view line_break,
                           const CueMarkupRules& rules);

}  // namespace vexorant::commands::subtitles
