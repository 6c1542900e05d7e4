// Cue markup into drawn words and ASS overrides.
#include "commands/subtitle_burn/cue_markup.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "commands/subtitle_burn/ass_script.hpp"
#include "commands/subtitles/subtitle_text.hpp"
#include "json/utf8.hpp"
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

struct Tag {
  bool closing = false;
  std::string name;  // ASCII lower case; empty for an inline timestamp
  std::string_view attributes;
  std::size_t end = 0;  // the position after the ">"
};

// The tag that the "<" at `pos` opens: "<name ...>" or "</name>" with a name that begins
// with an ASCII letter (WebVTT adds ".class" parts), or an inline timestamp
// "<00:00:01.000>". None when the "<" is text ("a < b", "<3").
std::optional<Tag> read_tag(std::string_view line, std::size_t pos) {
  const std::size_t close = line.find('>', pos + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = line.substr(pos + 1, close - pos - 1);
  if (inner.find('<') != std::string_view::npos || inner.empty()) return std::nullopt;
  Tag tag;
  tag.end = close + 1;
  if (utils::is_ascii_digit(inner.front())) {
    if (!subtitles::parse_timestamp(inner)) return std::nullopt;
    return tag;
  }
  if (inner.starts_with('/')) {
    tag.closing = true;
    inner.remove_prefix(1);
  }
  if (inner.empty() || !utils::is_ascii_alpha(inner.front())) return std::nullopt;
  std::size_t name_end = 0;
  while (name_end < inner.size() && !is_tag_space(inner[name_end]) && inner[name_end] != '.' &&
         inner[name_end] != '/') {
    ++name_end;
  }
  tag.name = utils::to_ascii_lower(inner.substr(0, name_end));
  tag.attributes = inner.substr(name_end);
  return tag;
}

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};

constexpr NamedEntity kNamedEntities[] = {
    {"amp", "&"},
    {"lt", "<"},
    {"gt", ">"},
    {"quot", "\""},
    {"apos", "'"},
    {"nbsp", "\xC2\xA0"},
    {"lrm", "\xE2\x80\x8E"},
    {"rlm", "\xE2\x80\x8F"},
};

struct Entity {
  std::string text;
  std::size_t end = 0;  // the position after the ";"
};

// "&name;" of the table, or "&#NNN;" / "&#xHHH;" naming a character that is no control
// character; none for any other "&".
std::optional<Entity> read_entity(std::string_view line, std::size_t pos) {
  const std::size_t semicolon = line.find(';', pos + 1);
  if (semicolon == std::string_view::npos || semicolon - pos > 10) return std::nullopt;
  const std::string_view name = line.substr(pos + 1, semicolon - pos - 1);
  for (const NamedEntity& entity : kNamedEntities) {
    if (name == entity.name) return Entity{std::string(entity.text), semicolon + 1};
  }
  if (name.size() < 2 || name.front() != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t code_point = 0;
  for (const char c : digits) {
    if (hex ? !utils::is_ascii_hex_digit(c) : !utils::is_ascii_digit(c)) return std::nullopt;
    const std::uint32_t digit = utils::is_ascii_digit(c) ? static_cast<std::uint32_t>(c - '0')
                                                         : static_cast<std::uint32_t>(utils::ascii_lower(c) - 'a' + 10);
    code_point = code_point * (hex ? 16 : 10) + digit;
    if (code_point > 0x10FFFF) return std::nullopt;
  }
  if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0) ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  Entity entity{{}, semicolon + 1};
  json::utf8::append_code_point(entity.text, code_point);
  return entity;
}

bool is_markup_start(char c) { return c == '<' || c == '{' || c == '&'; }

// Whether any byte of the word equals `c`: a byte of the exclusive or is zero exactly
// there, and the subtraction borrows into its top bit only below such a byte.
constexpr bool holds_byte(std::uint64_t word, char c) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  const std::uint64_t x = word ^ (ones * static_cast<unsigned char>(c));
  return ((x - ones) & ~x & (ones * 0x80U)) != 0;
}

// The position of the first character from `pos` on that may start markup, or the size.
// Cue lines are mostly plain words, passed over eight bytes at a time.
std::size_t markup_start_from(std::string_view line, std::size_t pos) {
  while (pos + 8 <= line.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, line.data() + pos, sizeof word);
    if (holds_byte(word, '<') || holds_byte(word, '{') || holds_byte(word, '&')) break;
    pos += 8;
  }
  while (pos < line.size() && !is_markup_start(line[pos])) ++pos;
  return pos;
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
    for (std::size_t pos = 0; pos < line.size();) {
      const char c = line[pos];
      if (c == '<') {
        if (auto tag = read_tag(line, pos)) {
          apply(*tag);
          pos = tag->end;
          continue;
        }
      } else if (c == '{' && pos + 1 < line.size() && line[pos + 1] == '\\') {
        const std::size_t close = line.find('}', pos);
        if (close != std::string_view::npos) {
          emit(line.substr(pos, close - pos + 1));
          pos = close + 1;
          continue;
        }
      } else if (c == '&') {
        if (auto entity = read_entity(line, pos)) {
          // The hard space of ASS keeps a no-break space whatever the font holds.
          if (entity->text == "\xC2\xA0") {
            add_hard_space(entity->text);
          } else {
            add_plain(entity->text);
          }
          pos = entity->end;
          continue;
        }
      }
      // Plain text up to the next character that may start markup; a character that
      // started none is plain text of its own.
      const std::size_t run_end = markup_start_from(line, pos + 1);
      add_plain(line.substr(pos, run_end - pos));
      pos = run_end;
    }
    if (utils::is_blank(std::string_view(drawn_).substr(line_at))) {
      // A line of tags only draws nothing and breaks no line; its tags still count.
      drawn_.resize(line_drawn_mark_);
      if (script_built_) {
        script_.resize(line_script_mark_);
        script_ += tags_line_;
      }
    }
  }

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

  void add_hard_space(std::string_view drawn) {
    if (dropped_ > 0) return;
    build_script();
    drawn_ += drawn;
    script_ += "\\h";
  }

  void add_plain(std::string_view text) {
    if (dropped_ > 0) return;
    drawn_ += text;
    if (script_built_) append_ass_dialogue_text(script_, text);
  }

  void emit(std::string_view override_tag) {
    build_script();
    script_ += override_tag;
    tags_line_ += override_tag;
  }

  void apply(const Tag& tag) {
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
    } else if (tag.name == "rt" || tag.name == "rp") {
      // Ruby text is a reading aid above the line; burned in, it would be read inline.
      if (!tag.closing) ++dropped_;
      if (tag.closing && dropped_ > 0) --dropped_;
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
  int dropped_ = 0;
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
  // out only when it is kept.
  thread_local std::string script;
  script.clear();
  std::size_t size = 0;
  for (const std::string_view line : lines) size += line.size() + 2;
  DrawnCueText text;
  text.drawn.reserve(size);
  CueMarkupConverter converter(text.drawn, script);
  for (const std::string_view line : lines) converter.add_line(line);
  if (converter.script_built() && !is_escaped_ass_dialogue_text(script, text.drawn)) text.script = script;
  return text;
}

}  // namespace vexorant::commands::subtitle_burn
