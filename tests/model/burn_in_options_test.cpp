// Burn-in options and style: the reader defaults against the two default records, null
// versus missing, the ten enums' value lists, integer widths, members the burn-in clamps
// only later, and the array forms that never run short.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "json/outcome.hpp"
#include "model/subtask_options.hpp"
#include "model/written_case.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;
using json::test::via_value;
using test::WrittenCase;

// The style members after size, position and background, at their reader defaults.
#define STYLE_REST                                                                                          \
  R"("font_family":"","font_source":"system","font_size":52,"primary_color":"#FFFFFF",)"                    \
  R"("outline_color":"#000000","outline_width":2,"shadow":0,"shadow_color":"#000000","box_enabled":false,)" \
  R"("box_color":"#000000","margin_v":64)"
// Left without its closing brace on purpose: the margin percentage is present in some outcomes and
// absent in others, so each use adds its own ending with line_spacing and the brace. The text fits
// only styles without font_id, font_path and font_index, because those are written in the middle,
// between font_source and font_size.
#define DEFAULT_STYLE R"({"size":"medium","position":"bottom","background":"outline",)" STYLE_REST
// Starts at the member after style and closes the options object. It leaves out quality_mode and
// crf, which are written between video_codec and preset when present, so a case that sets either
// has to spell out its whole text. The 192k bitrate is the reader's default, not that of the
// default options record.
#define OPTIONS_AFTER_STYLE                                                            \
  R"("container":"mp4","video_codec":"h264","preset":"veryfast","audio_mode":"copy",)" \
  R"("audio_bitrate":"192k","style_override_ass":false})"

// Options whose style member is given, everything else at the reader defaults.
#define WITH_STYLE(style) R"({"type":"burn_in","quality":"balanced","style":)" style "," OPTIONS_AFTER_STYLE

// With no style member at all, the reader takes the complete default style, which includes a
// bottom margin of 6 percent.
constexpr const char* kOnlyTheTag = WITH_STYLE(DEFAULT_STYLE R"(,"bottom_margin_percent":6,"line_spacing":0})");
// A style that is present but empty is filled member by member instead, and there the margin
// percentage stays absent. Its key is then missing from the text rather than written as null.
constexpr const char* kEmptyStyle = WITH_STYLE(DEFAULT_STYLE R"(,"line_spacing":0})");

// One fixture serves the three groups Defaults, Errors and Arrays. The group name becomes part of
// the test name, so a case name has to be unique only within its group.
class BurnInReading : public testing::TestWithParam<ReadCase> {};

// Cases mix two readers, and their errors differ. Those read straight from text end with a line
// and column, those read from a parsed value do not. Twelve elements for the eleven option members
// show it: the value reader reports length 12, while the text reader stops at column 75, where the
// twelfth element stands.
TEST_P(BurnInReading, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// These inputs must all be accepted. Null counts as absent for the optional members output_dir,
// quality_mode and crf. A short style array fills members in order, so ["small","top"] sets size
// and position and leaves the background at outline. A font index of 0 is a given value and is
// written out. The key fontSize is not font_size, so its 80 is ignored and 52 stays. Numbers and
// texts out of the usual range, such as a font size of 1000 or the colour "white", pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Defaults, BurnInReading,
    testing::Values(
        ReadCase{"OnlyTheTagGetsTheDefaultStyleWithItsMargin", via_text<SubTaskOptions>, R"({"type":"burn_in"})",
                 kOnlyTheTag},
        ReadCase{"EmptyStyleHasNoMarginPercentage", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{}})",
                 kEmptyStyle},
        ReadCase{"NullOptionalsAreAbsent", via_value<SubTaskOptions>,
                 R"({"type":"burn_in","output_dir":null,"quality_mode":null,"crf":null})", kOnlyTheTag},
        ReadCase{"StyleAsShortArray", via_value<SubTaskOptions>, R"({"type":"burn_in","style":["small","top"]})",
                 WITH_STYLE(R"({"size":"small","position":"top","background":"outline",)" STYLE_REST
                            R"(,"line_spacing":0})")},
        ReadCase{"UndeclaredAndCamelCaseStyleMembersSkipped", via_value<SubTaskOptions>,
                 R"({"type":"burn_in","style":{"fontSize":80,"glow":true}})", kEmptyStyle},
        ReadCase{"FontIndexZeroIsPresent", via_value<SubTaskOptions>,
                 R"({"type":"burn_in","style":{"font_index":0,"font_id":"sys:1","font_path":"/f.ttf"}})",
                 WITH_STYLE(R"({"size":"medium","position":"bottom","background":"outline","font_family":"",)"
                            R"("font_source":"system","font_id":"sys:1","font_path":"/f.ttf","font_index":0,)"
                            R"("font_size":52,"primary_color":"#FFFFFF","outline_color":"#000000","outline_width":2,)"
                            R"("shadow":0,"shadow_color":"#000000","box_enabled":false,"box_color":"#000000",)"
                            R"("margin_v":64,"line_spacing":0})")},
        ReadCase{"ValuesTheBurnInClampsLaterStayAsGiven", via_text<SubTaskOptions>,
                 R"({"type":"burn_in","crf":5,"quality_mode":"custom","audio_bitrate":"320k","output_dir":"",)"
                 R"("style":{"font_size":1000,"line_spacing":-20,"primary_color":"white","bottom_margin_percent":90}})",
                 R"({"type":"burn_in","output_dir":"","quality":"balanced","style":{"size":"medium",)"
                 R"("position":"bottom","background":"outline","font_family":"","font_source":"system",)"
                 R"("font_size":1000,"primary_color":"white","outline_color":"#000000","outline_width":2,"shadow":0,)"
                 R"("shadow_color":"#000000","box_enabled":false,"box_color":"#000000","margin_v":64,)"
                 R"("bottom_margin_percent":90,"line_spacing":-20},"container":"mp4","video_codec":"h264",)"
                 R"("quality_mode":"custom","crf":5,"preset":"veryfast","audio_mode":"copy","audio_bitrate":"320k",)"
                 R"("style_override_ass":false})"},
        ReadCase{"EveryEnumAtItsLastValue", via_value<SubTaskOptions>,
                 R"({"type":"burn_in","quality":"small","container":"mkv","video_codec":"h265","quality_mode":"small",)"
                 R"("preset":"medium","audio_mode":"aac","crf":255,"style_override_ass":true,)"
                 R"("style":{"size":"large","position":"middle","background":"box","font_source":"user"}})",
                 R"({"type":"burn_in","quality":"small","style":{"size":"large","position":"middle",)"
                 R"("background":"box","font_family":"","font_source":"user","font_size":52,"primary_color":"#FFFFFF",)"
                 R"("outline_color":"#000000","outline_width":2,"shadow":0,"shadow_color":"#000000",)"
                 R"("box_enabled":false,"box_color":"#000000","margin_v":64,"line_spacing":0},"container":"mkv",)"
                 R"("video_codec":"h265","quality_mode":"small","crf":255,"preset":"medium","audio_mode":"aac",)"
                 R"("audio_bitrate":"192k","style_override_ass":true})"},
        ReadCase{"EnumAsOneMemberObject", via_value<SubTaskOptions>, R"({"type":"burn_in","container":{"mov":null}})",
                 R"({"type":"burn_in","quality":"balanced","style":)" DEFAULT_STYLE
                 R"(,"bottom_margin_percent":6,"line_spacing":0},"container":"mov","video_codec":"h264",)"
                 R"("preset":"veryfast","audio_mode":"copy","audio_bitrate":"192k","style_override_ass":false})"}),
    test_support::CaseName{});

// A number of the right kind but out of range is an invalid value, as with 256 for the u8 crf or
// -2147483649, one below the lowest i32. A number written with a fraction is an invalid type, even
// 52.0. Null is refused for style and audio_bitrate, which have defaults but are not optional. The
// value custom belongs to quality_mode alone, so quality refuses it. Messages join two allowed
// values with "or" and list three or more after "one of". Repeating a key is an error even when
// both values agree.
INSTANTIATE_TEST_SUITE_P(
    Errors, BurnInReading,
    testing::Values(
        ReadCase{"NullStyle", via_value<SubTaskOptions>, R"({"type":"burn_in","style":null})",
                 "error: invalid type: null, expected struct BurnInStyle"},
        ReadCase{"StyleAsText", via_value<SubTaskOptions>, R"({"type":"burn_in","style":"small"})",
                 "error: invalid type: string \"small\", expected struct BurnInStyle"},
        ReadCase{"NullAudioBitrate", via_value<SubTaskOptions>, R"({"type":"burn_in","audio_bitrate":null})",
                 "error: invalid type: null, expected a string"},
        ReadCase{"BackgroundShadow", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{"background":"shadow"}})",
                 "error: unknown variant `shadow`, expected `outline` or `box`"},
        ReadCase{"SizeWithCapital", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{"size":"Small"}})",
                 "error: unknown variant `Small`, expected one of `small`, `medium`, `large`"},
        ReadCase{"PositionUnknown", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{"position":"left"}})",
                 "error: unknown variant `left`, expected one of `bottom`, `middle`, `top`"},
        ReadCase{"FontSourceUnknown", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{"font_source":"web"}})",
                 "error: unknown variant `web`, expected `system` or `user`"},
        ReadCase{"CustomIsNoQuality", via_value<SubTaskOptions>, R"({"type":"burn_in","quality":"custom"})",
                 "error: unknown variant `custom`, expected one of `balanced`, `quality`, `small`"},
        ReadCase{"QualityModeUnknown", via_value<SubTaskOptions>, R"({"type":"burn_in","quality_mode":"fast"})",
                 "error: unknown variant `fast`, expected one of `balanced`, `quality`, `small`, `custom`"},
        ReadCase{"ContainerInUpperCase", via_value<SubTaskOptions>, R"({"type":"burn_in","container":"MP4"})",
                 "error: unknown variant `MP4`, expected one of `mp4`, `mov`, `mkv`"},
        ReadCase{"CodecUnknown", via_value<SubTaskOptions>, R"({"type":"burn_in","video_codec":"av1"})",
                 "error: unknown variant `av1`, expected `h264` or `h265`"},
        ReadCase{"AudioModeUnknown", via_value<SubTaskOptions>, R"({"type":"burn_in","audio_mode":"mp3"})",
                 "error: unknown variant `mp3`, expected `copy` or `aac`"},
        ReadCase{"PresetUnknown", via_value<SubTaskOptions>, R"({"type":"burn_in","preset":"slow"})",
                 "error: unknown variant `slow`, expected `veryfast` or `medium`"},
        ReadCase{"EnumAsNumber", via_text<SubTaskOptions>, R"({"type":"burn_in","container":1})",
                 "error: invalid type: integer `1`, expected string or map at line 1 column 31"},
        ReadCase{"NegativeFontSize", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{"font_size":-1}})",
                 "error: invalid value: integer `-1`, expected u32"},
        ReadCase{"FractionalFontSize", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{"font_size":52.0}})",
                 "error: invalid type: floating point `52.0`, expected u32"},
        ReadCase{"NegativeMargin", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{"margin_v":-1}})",
                 "error: invalid value: integer `-1`, expected u32"},
        ReadCase{"LineSpacingBeyondI32", via_value<SubTaskOptions>,
                 R"({"type":"burn_in","style":{"line_spacing":-2147483649}})",
                 "error: invalid value: integer `-2147483649`, expected i32"},
        ReadCase{"CrfAbove255", via_value<SubTaskOptions>, R"({"type":"burn_in","crf":256})",
                 "error: invalid value: integer `256`, expected u8"},
        ReadCase{"NegativeCrf", via_value<SubTaskOptions>, R"({"type":"burn_in","crf":-1})",
                 "error: invalid value: integer `-1`, expected u8"},
        ReadCase{"FractionalCrf", via_value<SubTaskOptions>, R"({"type":"burn_in","crf":23.0})",
                 "error: invalid type: floating point `23.0`, expected u8"},
        ReadCase{"CrfAsText", via_value<SubTaskOptions>, R"({"type":"burn_in","crf":"23"})",
                 "error: invalid type: string \"23\", expected u8"},
        ReadCase{"BoxEnabledAsNumber", via_value<SubTaskOptions>, R"({"type":"burn_in","style":{"box_enabled":1}})",
                 "error: invalid type: integer `1`, expected a boolean"},
        ReadCase{"PresetTwiceWithTheSameValue", via_text<SubTaskOptions>,
                 R"({"type":"burn_in","preset":"medium","preset":"medium"})",
                 "error: duplicate field `preset` at line 1 column 37"}),
    test_support::CaseName{});

// The record on its own, as the burn-in variant hands its members over.
INSTANTIATE_TEST_SUITE_P(
    Arrays, BurnInReading,
    testing::Values(ReadCase{"EmptyArrayIsComplete", via_value<BurnInOptions>, "[]",
                             R"({"quality":"balanced","style":)" DEFAULT_STYLE
                             R"(,"bottom_margin_percent":6,"line_spacing":0},)" OPTIONS_AFTER_STYLE},
                    ReadCase{"ThreeElements", via_value<BurnInOptions>, R"(["/out","small",{}])",
                             R"({"output_dir":"/out","quality":"small","style":)" DEFAULT_STYLE
                             R"(,"line_spacing":0},)" OPTIONS_AFTER_STYLE},
                    ReadCase{"TwelveElementsInValue", via_value<BurnInOptions>,
                             R"([null,"balanced",{},"mp4","h264",null,null,"veryfast","copy","192k",false,1])",
                             "error: invalid length 12, expected fewer elements in array"},
                    ReadCase{"TwelveElementsInText", via_text<BurnInOptions>,
                             R"([null,"balanced",{},"mp4","h264",null,null,"veryfast","copy","192k",false,1])",
                             "error: trailing characters at line 1 column 75"},
                    ReadCase{"StyleArrayTooLong", via_value<BurnInStyle>,
                             R"(["small","top","box","","system",null,null,null,0,"","",0,0,"",false,"",0,null,0,1])",
                             "error: invalid length 20, expected fewer elements in array"},
                    ReadCase{"StyleAsNumber", via_value<BurnInStyle>, "1",
                             "error: invalid type: integer `1`, expected struct BurnInStyle"},
                    ReadCase{"OptionsAsText", via_value<BurnInOptions>, R"("mp4")",
                             "error: invalid type: string \"mp4\", expected struct BurnInOptions"}),
    test_support::CaseName{});

// Kept apart from the reading cases because these start from records built in code, with no input
// text to read.
class BurnInWriting : public testing::TestWithParam<WrittenCase> {};

// The text was already written when the case was built, so a failure here concerns the writer or
// the default records, not the reader.
TEST_P(BurnInWriting, GivesTheExpectedText) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// The default options carry an empty audio bitrate, so the shared ending with 192k cannot be used
// for them. Writing a record directly keeps its declared order, with size first. Going through a
// JSON value first sorts the members by name, so background leads and size comes last. Absent font
// members are left out in both forms.
INSTANTIATE_TEST_SUITE_P(
    Defaults, BurnInWriting,
    testing::Values(
        WrittenCase{"DefaultOptionsHaveAnEmptyBitrate", json::write_text(SubTaskOptions{default_burn_in_options()}),
                    R"({"type":"burn_in","quality":"balanced","style":)" DEFAULT_STYLE
                    R"(,"bottom_margin_percent":6,"line_spacing":0},"container":"mp4","video_codec":"h264",)"
                    R"("preset":"veryfast","audio_mode":"copy","audio_bitrate":"","style_override_ass":false})"},
        WrittenCase{"DefaultStyle", json::write_text(default_burn_in_style()),
                    DEFAULT_STYLE R"(,"bottom_margin_percent":6,"line_spacing":0})"},
        WrittenCase{"StyleValueInNameOrder", json::write_text(json::write_value(default_burn_in_style())),
                    R"({"background":"outline","bottom_margin_percent":6,"box_color":"#000000","box_enabled":false,)"
                    R"("font_family":"","font_size":52,"font_source":"system","line_spacing":0,"margin_v":64,)"
                    R"("outline_color":"#000000","outline_width":2,"position":"bottom","primary_color":"#FFFFFF",)"
                    R"("shadow":0,"shadow_color":"#000000","size":"medium"})"}),
    test_support::CaseName{});

// An empty bitrate that is present in the text must survive reading; only a missing one becomes
// 192k.
TEST(BurnInDefaults, DefaultOptionsReadBackWithTheirEmptyBitrateAndMargin) {
  // Wrapping the options in the variant adds the "type":"burn_in" tag, by which the reader picks
  // the record again.
  const std::string text = json::write_text(SubTaskOptions{default_burn_in_options()});
  const auto read = json::read_text<SubTaskOptions>(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  // Throws if the reader chose another alternative, which fails the test.
  const auto& options = std::get<BurnInOptions>(*read);
  EXPECT_EQ(options, default_burn_in_options());
  // The comparison above would still hold if the default record itself changed, so these two
  // values are also pinned as literals.
  EXPECT_EQ(options.audio_bitrate, "");
  EXPECT_EQ(options.style.bottom_margin_percent, 6U);
}

// Two sources of defaults exist side by side: the default records and the reader's value for each
// missing member. This test fixes exactly where they part, so a change to one side alone shows up
// here.
TEST(BurnInDefaults, TheDefaultRecordsDifferFromAReadEmptyObjectInOneMemberEach) {
  const auto options = json::read_text<BurnInOptions>("{}");
  ASSERT_TRUE(options.has_value());
  // Starting from the default record and changing one member makes the comparison cover the rest
  // too, including members added later that take part in equality.
  BurnInOptions expected = default_burn_in_options();
  expected.audio_bitrate = "192k";
  // The nested style still has its 6 percent margin, because the empty options object has no style
  // member and so gets the whole default style.
  EXPECT_EQ(*options, expected);

  const auto style = json::read_text<BurnInStyle>("{}");
  ASSERT_TRUE(style.has_value());
  BurnInStyle expected_style = default_burn_in_style();
  // Read on its own from an empty object, the style has no margin percentage, where the default
  // record holds 6.
  expected_style.bottom_margin_percent = std::nullopt;
  EXPECT_EQ(*style, expected_style);
}

}  // namespace
}  // namespace vexorant::model
