// Cue markup into drawn words and ASS overrides.
#include "commands/subtitle_burn/cue_markup.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "commands/subtitle_burn/ass_script.hpp"
#include "commands/subtitles/cue_markup_reading.hpp"
#include "utils/ascii.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

struct NamedColour {
  std::string_view name;
  std::string_view hex;
};

// The basic colour names of HTML, which subtitle editors write into <font color=...>.
constexpr NamedColour kNamedColours[] = {
    {"black", "000000"},  {"silver", "C0C0C0"}, {"gray", "808080"},   {"grey", "808080"},    {"white", "FFFFFF"},
    {"maroon", "800000"}, {"red", "FF0000"},    {"purple", "800080"}, {"fuchsia", "FF00FF"}, {"magenta", "FF00FF"},
    {"green", "008000"},  {"lime", "00FF00"},   {"olive", "808000"},  {"yellow", "FFFF00"},  {"navy", "000080"},
    {"blue", "0000FF"},   {"teal", "008080"},   {"aqua", "00FFFF"},   {"cyan", "00FFFF"},    {"orange", "FFA500"},
};

bool all_hex(std::string_view text) {
  for (const char c : text) {
    if (!utils::is_ascii_hex_digit(c)) return false;
  }
  return true;
}

// "{\c&HBBGGRR&}" for a colour name, "#RRGGBB", "#RGB" or "RRGGBB"; none otherwise.
std::optional<std::string> colour_override(std::string_view value) {
  value = utils::trim_white_space(value);
  std::string hex;
  for (const NamedColour& named : kNamedColours) {
    if (utils::equals_ignoring_ascii_case(value, named.name)) hex = named.hex;
  }
  if (hex.empty()) {
    if (value.starts_with('#')) value.remove_prefix(1);
    if (!all_hex(value)) return std::nullopt;
    if (value.size() == 3) {
      for (const char c : value) hex.append(2, c);
    } else if (value.size() == 6) {
      hex = value;
    } else {
      return std::nullopt;
    }
  }
  // "&H00BBGGRR" without its alpha pair.
  return "{\\c&H" + css_color_to_ass(hex).substr(4) + "&}";
}

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\f'; }

// The value of one attribute of a tag's rest ("color=#fff face='Arial'"), quoted or not,
// its name compared without regard to ASCII case.
std::optional<std::string_view> attribute_value(std::string_view attributes, std::string_view wanted) {
  std::size_t pos = 0;
  const auto skip_spaces = [&] {
    while (pos < attributes.size() && (is_tag_space(attributes[pos]) || attributes[pos] == '/')) ++pos;
  };
  while (true) {
    skip_spaces();
    if (pos >= attributes.size()) return std::nullopt;
    const std::size_t name_start = pos;
    while (pos < attributes.size() && !is_tag_space(attributes[pos]) && attributes[pos] != '=') ++pos;
    const std::string_view name = attributes.substr(name_start, pos - name_start);
    while (pos < attributes.size() && is_tag_space(attributes[pos])) ++pos;
    std::string_view value;
    if (pos < attributes.size() && attributes[pos] == '=') {
      ++pos;
      while (pos < attributes.size() && is_tag_space(attributes[pos])) ++pos;
      if (pos < attributes.size() && (attributes[pos] == '"' || attributes[pos] == '\'')) {
        const char quote = attributes[pos++];
        const std::size_t end = attributes.find(quote, pos);
        value = attributes.substr(pos, end == std::string_view::npos ? end : end - pos);
        pos = end == std::string_view::npos ? attributes.size() : end + 1;
      } else {
        const std::size_t value_start = pos;
        while (pos < attributes.size() && !is_tag_space(attributes[pos])) ++pos;
        value = attributes.substr(value_start, pos - value_start);
      }
    }
    if (utils::equals_ignoring_ascii_case(name, wanted)) return value;
  }
}

enum class ScriptPiece { block, hidden, visible };

// The piece of script text that starts at `pos`, which moves past it: an override block
// (a "{" with a "}" after it, up to that "}"), the hard space "\h", or one character,
// hidden when it is white space.
ScriptPiece next_script_piece(std::string_view line, std::size_t& pos) {
  if (line[pos] == '{') {
    if (const std::size_t close = line.find('}', pos); close != std::string_view::npos) {
      pos = close + 1;
      return ScriptPiece::block;
    }
  }
  if (line.substr(pos, 2) == "\\h") {
    pos += 2;
    return ScriptPiece::hidden;
  }
  const char c = line[pos];
  if (static_cast<unsigned char>(c) < 0x80U) {
    // The white space of ASCII is the White_Space property's there.
    ++pos;
    return utils::detail::is_ascii_white_space(c) ? ScriptPiece::hidden : ScriptPiece::visible;
  }
  const std::int32_t code_point = utils::next_code_point(line, pos);
  return code_point < 0 || !utils::is_white_space(code_point) ? ScriptPiece::visible : ScriptPiece::hidden;
}

// The white space at the ends of one line of script text goes as the drawn line's does.
// Override blocks there stay: a "{" in script text always opens one, since the braces of
// text are written as parentheses. "\h" is a hard space. The line is only ever shortened,
// so the pieces that stay are moved down in place.
void trim_script_line(std::string& script, std::size_t from) {
  const std::string_view line = std::string_view(script).substr(from);
  std::size_t first_begin = std::string_view::npos;  // where the first visible piece begins
  std::size_t last_end = 0;                          // where the last one ends
  for (std::size_t pos = 0; pos < line.size();) {
    // Most of a line is visible ASCII, each byte a visible piece of its own.
    if (const char c = line[pos]; utils::detail::is_visible_ascii(c) && c != '{' && c != '\\') {
      if (first_begin == std::string_view::npos) first_begin = pos;
      last_end = ++pos;
      continue;
    }
    const std::size_t begin = pos;
    if (next_script_piece(line, pos) == ScriptPiece::visible) {
      if (first_begin == std::string_view::npos) first_begin = begin;
      last_end = pos;
    }
  }
  if (first_begin == std::string_view::npos) return;
  std::size_t write = from;
  const auto keep = [&](std::size_t begin, std::size_t end) {
    if (write != from + begin) std::memmove(script.data() + write, script.data() + from + begin, end - begin);
    write += end - begin;
  };
  // Before the first visible piece and after the last only the blocks stay.
  const auto keep_blocks = [&](std::size_t begin, std::size_t end) {
    for (std::size_t pos = begin; pos < end;) {
      const std::size_t piece = pos;
      if (next_script_piece(line, pos) == ScriptPiece::block) keep(piece, pos);
    }
  };
  keep_blocks(0, first_begin);
  keep(first_begin, last_end);
  keep_blocks(last_end, line.size());
  script.resize(write);
}

// The state of one cue's markup: open style tags and fonts carry over its lines. Each
// line is written straight onto the result and taken back out when it draws nothing.
// Most cues carry no formatting, and their script text is just the drawn text escaped:
// it is only built once something that differs from that (an override, a hard space)
// comes, from the drawn text so far.
class CueMarkupConverter {
 public:
  // Appends to `drawn` and `script`, which start empty.
  CueMarkupConverter(std::string& drawn, std::string& script) : drawn_(drawn), script_(script) {}

  void add_line(std::string_view line) {
    tags_line_.clear();
    line_drawn_mark_ = drawn_.size();
    line_script_mark_ = script_.size();
    if (line_drawn_mark_ > 0) {
      drawn_ += "\\N";
      if (script_built_) script_ += "\\N";
    }
    const std::size_t line_at = drawn_.size();
    subtitles::read_cue_markup(line, subtitles::kDrawnCueMarkup, state_, *this);
    // Spaces that stood beside tags ("<v Bob> Okay") are at the line's ends only now.
    subtitles::trim_tail_in_place(drawn_, line_at);
    if (drawn_.size() == line_at) {
      // A line of tags only draws nothing and breaks no line; its tags still count.
      drawn_.resize(line_drawn_mark_);
      if (script_built_) {
        script_.resize(line_script_mark_);
        script_ += tags_line_;
      }
    } else if (script_built_) {
      trim_script_line(script_, line_script_mark_ + (line_drawn_mark_ > 0 ? 2 : 0));
    }
  }

  // The pieces of a line, as `read_cue_markup` hands them over.
  void text(std::string_view words) {
    drawn_ += words;
    if (script_built_) append_ass_dialogue_text(script_, words);
  }

  // The hard space of ASS keeps a no-break space whatever the font holds.
  void hard_space() {
    build_script();
    drawn_ += subtitles::kNoBreakSpace;
    script_ += "\\h";
  }

  void tag(const subtitles::CueTag& tag) { apply(tag); }

  void override_block(std::string_view block) { emit(block); }

  // Whether the script text may differ from the drawn text escaped; when not, it was
  // never built and `script` is still empty.
  bool script_built() const { return script_built_; }

 private:
  void build_script() {
    if (script_built_) return;
    const std::string_view drawn(drawn_);
    append_ass_dialogue_text(script_, drawn.substr(0, line_drawn_mark_));
    line_script_mark_ = script_.size();
    append_ass_dialogue_text(script_, drawn.substr(line_drawn_mark_));
    script_built_ = true;
  }

  void emit(std::string_view override_tag) {
    build_script();
    script_ += override_tag;
    tags_line_ += override_tag;
  }

  void apply(const subtitles::CueTag& tag) {
    static constexpr std::array<std::string_view, 4> kStyleTags = {"i", "b", "u", "s"};
    static constexpr std::array<std::string_view, 4> kStyleOn = {"{\\i1}", "{\\b1}", "{\\u1}", "{\\s1}"};
    static constexpr std::array<std::string_view, 4> kStyleOff = {"{\\i0}", "{\\b0}", "{\\u0}", "{\\s0}"};
    for (std::size_t kind = 0; kind < kStyleTags.size(); ++kind) {
      if (tag.name != kStyleTags[kind]) continue;
      int& open = style_depth_[kind];
      if (!tag.closing && open++ == 0) emit(kStyleOn[kind]);
      if (tag.closing && open > 0 && --open == 0) emit(kStyleOff[kind]);
      return;
    }
    if (tag.name == "font") {
      if (!tag.closing) {
        const auto colour = attribute_value(tag.attributes, "color");
        fonts_.push_back(colour ? colour_override(*colour) : std::nullopt);
        if (fonts_.back()) emit(*fonts_.back());
      } else if (!fonts_.empty()) {
        const bool had_colour = fonts_.back().has_value();
        fonts_.pop_back();
        if (had_colour) emit(current_colour());
      }
    }
  }

  // The colour of the innermost open font that set one, else the style's.
  std::string current_colour() const {
    for (auto it = fonts_.rbegin(); it != fonts_.rend(); ++it) {
      if (*it) return **it;
    }
    return "{\\c}";
  }

  std::array<int, 4> style_depth_{};
  std::vector<std::optional<std::string>> fonts_;
  subtitles::CueMarkupState state_;
  std::string tags_line_;
  std::string& drawn_;
  std::string& script_;
  bool script_built_ = false;
  std::size_t line_drawn_mark_ = 0;
  std::size_t line_script_mark_ = 0;
};

}  // namespace

CueMarkupText convert_cue_markup(std::span<const std::string_view> lines) {
  CueMarkupText text;
  CueMarkupConverter converter(text.drawn, text.script);
  for (const std::string_view line : lines) converter.add_line(line);
  if (!converter.script_built()) text.script = escape_ass_dialogue_text(text.drawn);
  return text;
}

std::optional<std::string> script_text_beside(std::string_view drawn, std::string script) {
  if (is_escaped_ass_dialogue_text(script, drawn)) return std::nullopt;
  return script;
}

DrawnCueText drawn_cue_text(std::span<const std::string_view> lines) {
  // The texts are built in room that stays with the thread; the drawn text is copied out
  // at just its size, and a script text only for a cue that carries formatting.
  thread_local std::string drawn;
  thread_local std::string script;
  drawn.clear();
  script.clear();
  CueMarkupConverter converter(drawn, script);
  for (const std::string_view line : lines) converter.add_line(line);
  DrawnCueText text;
  text.drawn = std::string(drawn);
  if (converter.script_built()) text.script = script_text_beside(text.drawn, script);
  return text;
}

}  // namespace vexorant::commands::subtitle_burn
