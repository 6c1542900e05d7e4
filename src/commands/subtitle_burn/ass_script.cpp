// Writing the ASS script of a burn-in.
#include "commands/subtitle_burn/ass_script.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

// The play resolution is settled first, because a percentage margin in the style row is reckoned
// from its height; then come the header, the single style row and one dialogue row per cue, in the
// order given. Style fields pass through helpers that clamp numbers and replace unreadable
// colours. Writing escaped text and checking it rest on the same two character functions, so both
// follow one rule. Nothing is kept between calls.
constexpr std::uint32_t kDefaultWidth = 1920;
constexpr std::uint32_t kDefaultHeight = 1080;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte pairs of a text of six or eight hexadecimal digits after the number signs.
std::optional<std::vector<int>> color_bytes(std::string_view color) {
  std::string_view digits = utils::trim_white_space(color);
  while (digits.starts_with('#')) digits.remove_prefix(1);
  // Only even lengths pass, which keeps the read of the second digit of each pair in range.
  if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
  std::vector<int> bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_value(digits[i]);
    const int low = hex_value(digits[i + 1]);
    // A single bad digit rejects the whole colour, so the caller's fallback applies rather than a
    // half-read value.
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(high * 16 + low);
  }
  return bytes;
}

// "&H" alpha blue green red from the bytes (R, G, B) or (A, R, G, B).
std::string ass_color(const std::vector<int>& bytes, bool keep_alpha) {
  const bool has_alpha = bytes.size() == 4;
  const int alpha = has_alpha && keep_alpha ? bytes[0] : 0;
  // With four bytes the colour starts after the alpha: "#80FF0000" gives 80, FF, 00, 00, red is at
  // index 1, and the result is "&H800000FF".
  const std::size_t red = has_alpha ? 1 : 0;
  return fmt::format("&H{:02X}{:02X}{:02X}{:02X}", alpha, bytes[red + 2], bytes[red + 1], bytes[red]);
}

std::uint32_t font_size(const model::BurnInStyle& style) {
  // Zero means no explicit size, and the named size decides; any other number wins over the name
  // and is clamped, so 5 becomes 12 and 300 becomes 240.
  if (style.font_size == 0) {
    switch (style.size) {
      case model::BurnInStyleSize::small:
        return 42;
      case model::BurnInStyleSize::large:
        return 64;
      case model::BurnInStyleSize::medium:
        break;
    }
    return 52;
  }
  return std::clamp<std::uint32_t>(style.font_size, 12, 240);
}

struct Placement {
  int alignment;
  std::uint32_t margin_v;
};

Placement placement(const model::BurnInStyle& style, std::uint32_t play_height) {
  if (style.bottom_margin_percent) {
    // Capped at half the height: 10 percent of 1080 gives a margin of 108, and 60 percent counts
    // as 50 and gives 540.
    const double percent = std::min<std::uint32_t>(*style.bottom_margin_percent, 50);
    const double margin = std::round(percent * static_cast<double>(play_height) / 100.0);
    return {2, static_cast<std::uint32_t>(margin)};
  }
  // Alignments follow the numeric keypad: 2 is bottom centre, 5 the middle, 8 top centre.
  switch (style.position) {
    case model::BurnInStylePosition::middle:
      return {5, 0};
    case model::BurnInStylePosition::top:
      return {8, std::min<std::uint32_t>(style.margin_v, 240)};
    case model::BurnInStylePosition::bottom:
      break;
  }
  return {2, std::min<std::uint32_t>(style.margin_v, 240)};
}

std::string style_line(const model::BurnInStyle& style, std::uint32_t play_height) {
  const bool box = style.background == model::BurnInStyleBackground::box || style.box_enabled;
  const std::string primary = css_color_to_ass_or(style.primary_color, "&H00FFFFFF");
  // Border style 3 fills its box with the outline colour, so the box colour takes that field, and
  // the style's own outline colour is not used.
  const std::string outline =
      box ? css_color_to_ass(style.box_color) : css_color_to_ass_or(style.outline_color, "&H00000000");
  const std::string back = css_color_to_ass_or(style.shadow_color, "&H00000000");
  const Placement place = placement(style, play_height);
  // The values must stay in the column order of the Format line in write_ass_script, and the name
  // "Default" must match the dialogue rows. The primary colour also fills the secondary column. A
  // box has a fixed outline of 1, whatever width the style asks for.
  return fmt::format("Style: Default,{},{},{},{},{},{},0,0,0,0,100,100,{},0,{},{},{},{},60,60,{},1",
                     sanitize_ass_font_name(style.font_family), font_size(style), primary, primary, outline, back,
                     std::clamp(style.line_spacing, -20, 80), box ? 3 : 1,
                     box ? 1U : std::min<std::uint32_t>(style.outline_width, 12),
                     std::min<std::uint32_t>(style.shadow, 12), place.alignment, place.margin_v);
}

// h:mm:ss.cc, the time raised to 0 and rounded to hundredths.
std::string ass_time(double seconds) {
  // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
  if (!(seconds > 0.0)) seconds = 0.0;
  const double hundredths = std::round(seconds * 100.0);
  // Converting a double of 2^64 or more to this type is undefined, so such times are held at the
  // maximum.
  const std::uint64_t c = hundredths >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                               : static_cast<std::uint64_t>(hundredths);
  // Rounding before the split lets carries through: 59.999 s becomes 6000 hundredths and prints
  // 0:01:00.00, not a second field of 60. Hours are neither padded nor capped.
  return fmt::format("{}:{:02}:{:02}.{:02}", c / 360000, (c / 6000) % 60, (c / 100) % 60, c % 100);
}

}  // namespace

std::string css_color_to_ass_or(std::string_view color, std::string_view fallback) {
  const auto bytes = color_bytes(color);
  return bytes ? ass_color(*bytes, true) : std::string(fallback);
}

std::string css_color_to_ass(std::string_view color) {
  const auto bytes = color_bytes(color);
  return bytes ? ass_color(*bytes, false) : std::string("&H00000000");
}

namespace {

// What one character of cue text becomes in dialogue text.
std::string_view escaped_character(const char& c) {
  switch (c) {
    case '\r':
      return {};
    case '\n':
      return "\\N";
    case '{':
      return "(";
    case '}':
      return ")";
    default:
      // This view points at the caller's character, which is why the parameter is a reference; a
      // by-value copy would be gone on return.
      return {&c, 1};
  }
}

// Must name the same characters as the cases above, or the writer and the checker would pass one
// through unescaped.
bool needs_escape(char c) { return c == '\r' || c == '\n' || c == '{' || c == '}'; }

}  // namespace

void append_ass_dialogue_text(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (!needs_escape(text[pos])) continue;
    // Plain runs are copied whole: "a{b}" is appended as "a", "(", "b", ")" and an empty tail.
    out.append(text.substr(from, pos - from));
    out.append(escaped_character(text[pos]));
    from = pos + 1;
  }
  out.append(text.substr(from));
}

std::string escape_ass_dialogue_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_ass_dialogue_text(out, text);
  return out;
}

bool is_escaped_ass_dialogue_text(std::string_view escaped, std::string_view text) {
  std::size_t at = 0;
  for (const char& c : text) {
    if (!needs_escape(c)) {
      if (at == escaped.size() || escaped[at] != c) return false;
      ++at;
      continue;
    }
    const std::string_view piece = escaped_character(c);
    // A carriage return has an empty piece, which matches anywhere and consumes nothing. The
    // position never passes the end of the escaped text, so the substr call cannot throw.
    if (escaped.substr(at, piece.size()) != piece) return false;
    at += piece.size();
  }
  // Leftover escaped text means a mismatch, even though all of the cue text was matched.
  return at == escaped.size();
}

std::string sanitize_ass_font_name(std::string_view name) {
  std::string out(name);
  // A comma would shift every later column of the style row, and a line break would end the row
  // early.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == ',' || c == '\n' || c == '\r'; }, ' ');
  return std::string(utils::trim_white_space(out));
}

std::string write_ass_script(const std::vector<model::SubtitleBurnCue>& cues, const model::BurnInStyle& style,
                             std::optional<std::uint32_t> video_width, std::optional<std::uint32_t> video_height) {
  const std::uint32_t width = video_width && *video_width != 0 ? *video_width : kDefaultWidth;
  const std::uint32_t height = video_height && *video_height != 0 ? *video_height : kDefaultHeight;
  std::string script = fmt::format(
      "[Script Info]\n"
      "ScriptType: v4.00+\n"
      "WrapStyle: 0\n"
      "ScaledBorderAndShadow: yes\n"
      "PlayResX: {}\n"
      "PlayResY: {}\n"
      "\n"
      "[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
      "MarginR, MarginV, Encoding\n"
      "{}\n"
      "\n"
      "[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n",
      width, height, style_line(style, height));
  for (const model::SubtitleBurnCue& cue : cues) {
    // Text is the last column, so commas inside it need no escaping. Script text goes in as it
    // stands; only drawn text is escaped here.
    script += fmt::format("Dialogue: 0,{},{},Default,,0,0,0,,{}\n", ass_time(cue.start), ass_time(cue.end),
                          cue.script_text ? *cue.script_text : escape_ass_dialogue_text(cue.text));
  }
  return script;
}

}  // namespace vexorant::commands::subtitle_burn
