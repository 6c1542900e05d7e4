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

// The white space at the ends of one line of script text goes as the drawn line's does.
// Override blocks there stay: a "{" in script text always opens one, since the braces of
// text are written as parentheses. "\h" is a hard space.
void trim_script_line(std::string& script, std::size_t from) {
  const std::string_view line = std::string_view(script).substr(from);
  struct Piece {
    std::size_t begin;
    std::size_t end;
    bool block;
    bool visible;
  };
  std::vector<Piece> pieces;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t begin = pos;
    if (line[pos] == '{' && line.find('}', pos) != std::string_view::npos) {
      pos = line.find('}', pos) + 1;
      pieces.push_back({begin, pos, true, false});
    } else if (line.substr(pos, 2) == "\\h") {
      pos += 2;
      pieces.push_back({begin, pos, false, false});
    } else {
      const std::int32_t code_point = utils::next_code_point(line, pos);
      pieces.push_back({begin, pos, false, code_point < 0 || !utils::is_white_space(code_point)});
    }
  }
  std::size_t first = 0;
  while (first < pieces.size() && !pieces[first].visible) ++first;
  if (first == pieces.size()) return;
  std::size_t last = pieces.size() - 1;
  while (!pieces[last].visible) --last;
  std::string trimmed;
  trimmed.reserve(line.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if ((i >= first && i <= last) || pieces[i].block) {
      trimmed.append(line.substr(pieces[i].begin, pieces[i].end - pieces[i].begin));
    }
  }
  script.resize(from);
  script += trimmed;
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
    subtitles::read_cue_markup(line, state_, *this);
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
    for (std::size_t kind = 0; kind < kStyleTags.size(); ++kind) {
      if (tag.name != kStyleTags[kind]) continue;
      int& open = style_depth_[kind];
      if (!tag.closing && open++ == 0) emit("{\\" + tag.name + "1}");
      if (tag.closing && open > 0 && --open == 0) emit("{\\" + tag.name + "0}");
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
  // A script text that is built goes into room that stays with the thread and is copied
  // out only for a cue that carries formatting.
  thread_local std::string script;
  script.clear();
  std::size_t size = 0;
  for (const std::string_view line : lines) size += line.size() + 2;
  DrawnCueText text;
  text.drawn.reserve(size);
  CueMarkupConverter converter(text.drawn, script);
  for (const std::string_view line : lines) converter.add_line(line);
  if (converter.script_built()) text.script = script_text_beside(text.drawn, script);
  return text;
}

}  // namespace vexorant::commands::subtitle_burn
