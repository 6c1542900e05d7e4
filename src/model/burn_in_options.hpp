// The settings of one burn-in subtask (`BurnInOptions`) with the look of its subtitles
// (`BurnInStyle`), their ten enums, and the two whole-record defaults. The readers fill a
// missing member with its own default, which differs from the default records in one
// member each: an empty `style` object has no bottom margin percentage, while a missing
// `style` gets the default style with 6; a missing `audio_bitrate` reads "192k", while the
// default options hold the empty text (the render uses 192k for both). Both records are
// plain values, so a copy is deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "json/io.hpp"

namespace vexorant::model {

enum class BurnInStyleSize { small, medium, large };
enum class BurnInStylePosition { bottom, middle, top };
enum class BurnInStyleBackground { outline, box };
enum class BurnInFontSource { system, user };
enum class BurnInQuality { balanced, quality, small };
enum class BurnInQualityMode { balanced, quality, small, custom };
enum class BurnInVideoCodec { h264, h265 };
enum class BurnInContainer { mp4, mov, mkv };
enum class BurnInAudioMode { copy, aac };
enum class BurnInEncoderPreset { veryfast, medium };

constexpr auto json_descriptor(std::type_identity<BurnInStyleSize>) {
  return json::unit_enum<BurnInStyleSize>("small", "medium", "large");
}
constexpr auto json_descriptor(std::type_identity<BurnInStylePosition>) {
  return json::unit_enum<BurnInStylePosition>("bottom", "middle", "top");
}
constexpr auto json_descriptor(std::type_identity<BurnInStyleBackground>) {
  return json::unit_enum<BurnInStyleBackground>("outline", "box");
}
constexpr auto json_descriptor(std::type_identity<BurnInFontSource>) {
  return json::unit_enum<BurnInFontSource>("system", "user");
}
constexpr auto json_descriptor(std::type_identity<BurnInQuality>) {
  return json::unit_enum<BurnInQuality>("balanced", "quality", "small");
}
constexpr auto json_descriptor(std::type_identity<BurnInQualityMode>) {
  return json::unit_enum<BurnInQualityMode>("balanced", "quality", "small", "custom");
}
constexpr auto json_descriptor(std::type_identity<BurnInVideoCodec>) {
  return json::unit_enum<BurnInVideoCodec>("h264", "h265");
}
constexpr auto json_descriptor(std::type_identity<BurnInContainer>) {
  return json::unit_enum<BurnInContainer>("mp4", "mov", "mkv");
}
constexpr auto json_descriptor(std::type_identity<BurnInAudioMode>) {
  return json::unit_enum<BurnInAudioMode>("copy", "aac");
}
constexpr auto json_descriptor(std::type_identity<BurnInEncoderPreset>) {
  return json::unit_enum<BurnInEncoderPreset>("veryfast", "medium");
}

// The look of burned subtitles. The records hold any value of a member's type; the
// burn-in clamps sizes, margins and spacing and judges colour texts when it renders.
// A default-constructed style is `default_burn_in_style()`.
struct BurnInStyle {
  BurnInStyleSize size = BurnInStyleSize::medium;  // decides the font size when font_size is 0
  BurnInStylePosition position = BurnInStylePosition::bottom;
  BurnInStyleBackground background = BurnInStyleBackground::outline;
  std::string font_family;
  BurnInFontSource font_source = BurnInFontSource::system;
  std::optional<std::string> font_id;  // id in the font catalogue
  std::optional<std::string> font_path;
  std::optional<std::uint32_t> font_index;  // face within the font file
  std::uint32_t font_size = 52;
  std::string primary_color = "#FFFFFF";
  std::string outline_color = "#000000";
  std::uint32_t outline_width = 2;
  std::uint32_t shadow = 0;
  std::string shadow_color = "#000000";
  bool box_enabled = false;
  std::string box_color = "#000000";
  std::uint32_t margin_v = 64;                             // pixels from the edge when bottom_margin_percent is absent
  std::optional<std::uint32_t> bottom_margin_percent = 6;  // when present, wins over position
  std::int32_t line_spacing = 0;
  bool operator==(const BurnInStyle&) const = default;
};

// The settings of one burn-in subtask. A default-constructed record is
// `default_burn_in_options()`.
struct BurnInOptions {
  std::optional<std::string> output_dir;            // absent or blank: the source video's folder
  BurnInQuality quality = BurnInQuality::balanced;  // used when quality_mode is absent
  BurnInStyle style;
  BurnInContainer container = BurnInContainer::mp4;  // also the output file's extension
  BurnInVideoCodec video_codec = BurnInVideoCodec::h264;
  std::optional<BurnInQualityMode> quality_mode;  // when present, decides in place of quality
  std::optional<std::uint8_t> crf;                // counts with quality_mode "custom"
  BurnInEncoderPreset preset = BurnInEncoderPreset::veryfast;
  BurnInAudioMode audio_mode = BurnInAudioMode::copy;
  std::string audio_bitrate;        // AAC bitrate; the render uses "192k" for anything but 128k/256k
  bool style_override_ass = false;  // restyle ASS/SSA input with `style`
  bool operator==(const BurnInOptions&) const = default;
};

// The default style: every member at its reader default, and bottom_margin_percent 6.
BurnInStyle default_burn_in_style();
// The options a burn-in subtask runs with when it has none of its own: every member at
// its reader default, the default style, and an empty audio_bitrate.
BurnInOptions default_burn_in_options();

constexpr auto json_descriptor(std::type_identity<BurnInStyle>) {
  using S = BurnInStyle;
  return json::record<S>(
      "struct BurnInStyle", json::field("size", &S::size).or_default(BurnInStyleSize::medium),
      json::field("position", &S::position).or_default(BurnInStylePosition::bottom),
      json::field("background", &S::background).or_default(BurnInStyleBackground::outline),
      json::field("font_family", &S::font_family).or_default(),
      json::field("font_source", &S::font_source).or_default(BurnInFontSource::system),
      json::field("font_id", &S::font_id).omit_when_absent().array_default(true),
      json::field("font_path", &S::font_path).omit_when_absent().array_default(true),
      json::field("font_index", &S::font_index).omit_when_absent().array_default(true),
      json::field("font_size", &S::font_size).or_default(52U),
      json::field("primary_color", &S::primary_color).or_default("#FFFFFF"),
      json::field("outline_color", &S::outline_color).or_default("#000000"),
      json::field("outline_width", &S::outline_width).or_default(2U), json::field("shadow", &S::shadow).or_default(0U),
      json::field("shadow_color", &S::shadow_color).or_default("#000000"),
      json::field("box_enabled", &S::box_enabled).or_default(false),
      json::field("box_color", &S::box_color).or_default("#000000"),
      json::field("margin_v", &S::margin_v).or_default(64U),
      // Read as absent when missing, unlike the default style's 6.
      json::field("bottom_margin_percent", &S::bottom_margin_percent).omit_when_absent().array_default(true),
      json::field("line_spacing", &S::line_spacing).or_default(0));
}

constexpr auto json_descriptor(std::type_identity<BurnInOptions>) {
  using O = BurnInOptions;
  return json::record<O>("struct BurnInOptions",
                         json::field("output_dir", &O::output_dir).omit_when_absent().array_default(true),
                         json::field("quality", &O::quality).or_default(BurnInQuality::balanced),
                         json::field("style", &O::style).or_default(default_burn_in_style),
                         json::field("container", &O::container).or_default(BurnInContainer::mp4),
                         json::field("video_codec", &O::video_codec).or_default(BurnInVideoCodec::h264),
                         json::field("quality_mode", &O::quality_mode).omit_when_absent().array_default(true),
                         json::field("crf", &O::crf).omit_when_absent().array_default(true),
                         json::field("preset", &O::preset).or_default(BurnInEncoderPreset::veryfast),
                         json::field("audio_mode", &O::audio_mode).or_default(BurnInAudioMode::copy),
                         // Unlike default_burn_in_options, whose bitrate is empty.
                         json::field("audio_bitrate", &O::audio_bitrate).or_default("192k"),
                         json::field("style_override_ass", &O::style_override_ass).or_default(false));
}

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in burn_in_options.cpp.
extern template struct RecordCodec<model::BurnInStyle>;
extern template struct RecordCodec<model::BurnInOptions>;

}  // namespace vexorant::json
