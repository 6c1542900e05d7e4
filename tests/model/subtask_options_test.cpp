// Subtask options: every member default of the five option records, the one required
// member, null versus missing, the tag list, the array forms with their length texts, and
// the default providers and whole-record defaults.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/outcome.hpp"
#include "model/model_chains.hpp"
#include "model/subtask_options.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;
using json::test::via_value;

// Fixes how subtask options are read from JSON and written back, by comparing exact strings. Each
// parameterized case carries a reader, an input and one expected string, which is either the
// record written again or an error text. Three case tables feed the same test body; errors from
// via_text end in a line and column, those from via_value have no position. The plain tests start
// from C++ records instead and check the round trip, the value form and the default providers.
class SubTaskOptionsReading : public testing::TestWithParam<ReadCase> {};

// Since texts are compared, not records, a changed member order or an added null breaks a case
// even when the record read is the same. A case that should fail but reads shows the record it
// produced.
TEST_P(SubTaskOptionsReading, GivesTheRecordOrTheError) {
  EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// Expected whenever the pipeline members are left to the reader: from a lone tag, from explicit
// nulls and from a one-element array. Its two optional members are written as null, whereas an
// absent prompt in a transcribe record is left out.
constexpr const char* kPipelineDefaults =
    R"({"type":"transcribe_with_refine","transcribe_model":"groq:whisper-large-v3-turbo",)"
    R"("refine_model":"gemini-2.5-flash-lite","primary_language":"auto","glossary_mode":"15min",)"
    R"("enable_speakers":false,"refinement_mode":"audio","output_formats":["srt"],"ui_language":null,)"
    R"("enable_transcript":false,"enable_translate":false,"translate_target_language":null})";

// Defaults fill only missing members: a sent empty string or empty list is kept. A misspelt member
// is skipped without an error, so concurency 9 leaves concurrency at 2. Null counts as missing for
// the optional members alone. The tag is written first wherever it stood in the input.
// LargestConcurrency is 2^64 - 1, the top of u64, so it must not pass through a signed or floating
// type on the way.
INSTANTIATE_TEST_SUITE_P(
    Defaults, SubTaskOptionsReading,
    testing::Values(
        ReadCase{"OnlyTranscribeTag", via_text<SubTaskOptions>, R"({"type":"transcribe"})",
                 R"({"type":"transcribe","model":"openai:whisper-1","language":"","output_formats":["srt"]})"},
        ReadCase{"NullPromptIsAbsent", via_value<SubTaskOptions>, R"({"type":"transcribe","prompt":null})",
                 R"({"type":"transcribe","model":"openai:whisper-1","language":"","output_formats":["srt"]})"},
        ReadCase{"PresentPromptIsWritten", via_value<SubTaskOptions>,
                 R"({"prompt":"Names: Zoë","type":"transcribe","language":"de"})",
                 R"({"type":"transcribe","model":"openai:whisper-1","language":"de","prompt":"Names: Zoë",)"
                 R"("output_formats":["srt"]})"},
        ReadCase{"ExplicitEmptiesStay", via_text<SubTaskOptions>,
                 R"({"type":"transcribe","model":"","language":"","output_formats":[]})",
                 R"({"type":"transcribe","model":"","language":"","output_formats":[]})"},
        ReadCase{"OnlyRefineTag", via_text<SubTaskOptions>, R"({"type":"refine"})",
                 R"({"type":"refine","model":"gemini-2.5-flash-lite","concurrency":2})"},
        ReadCase{"MisspeltMemberIgnoredAndDefaulted", via_text<SubTaskOptions>, R"({"type":"refine","concurency":9})",
                 R"({"type":"refine","model":"gemini-2.5-flash-lite","concurrency":2})"},
        ReadCase{"LargestConcurrency", via_text<SubTaskOptions>,
                 R"({"type":"refine","concurrency":18446744073709551615})",
                 R"({"type":"refine","model":"gemini-2.5-flash-lite","concurrency":18446744073709551615})"},
        ReadCase{"OnlyPipelineTag", via_text<SubTaskOptions>, R"({"type":"transcribe_with_refine"})",
                 kPipelineDefaults},
        ReadCase{"PipelineNullOptionalsAreAbsent", via_value<SubTaskOptions>,
                 R"({"type":"transcribe_with_refine","ui_language":null,"translate_target_language":null})",
                 kPipelineDefaults},
        ReadCase{"PipelineAsSent", via_value<SubTaskOptions>,
                 R"({"type":"transcribe_with_refine","transcribe_model":"openai:whisper-1","refine_model":"m",)"
                 R"("primary_language":"ja","glossary_mode":"off","enable_speakers":true,"refinement_mode":"none",)"
                 R"("output_formats":["srt","vtt"],"ui_language":"zh-CN","enable_transcript":true,)"
                 R"("enable_translate":true,"translate_target_language":"en"})",
                 R"({"type":"transcribe_with_refine","transcribe_model":"openai:whisper-1","refine_model":"m",)"
                 R"("primary_language":"ja","glossary_mode":"off","enable_speakers":true,"refinement_mode":"none",)"
                 R"("output_formats":["srt","vtt"],"ui_language":"zh-CN","enable_transcript":true,)"
                 R"("enable_translate":true,"translate_target_language":"en"})"},
        ReadCase{
            "TranslateWithTargetLanguage", via_text<SubTaskOptions>, R"({"target_language":"fr","type":"translate"})",
            R"({"type":"translate","model":"gemini-2.5-flash-lite","target_language":"fr","output_formats":["srt"]})"},
        ReadCase{"OnlyTranscriptTag", via_text<SubTaskOptions>, R"({"type":"transcript"})",
                 R"({"type":"transcript","model":"gemini-2.5-flash-lite","output_formats":["markdown"],)"
                 R"("speaker_names":[],"language":null})"},
        ReadCase{"TranscriptNullLanguageIsAbsent", via_value<SubTaskOptions>,
                 R"({"type":"transcript","language":null,"speaker_names":["A","A"]})",
                 R"({"type":"transcript","model":"gemini-2.5-flash-lite","output_formats":["markdown"],)"
                 R"("speaker_names":["A","A"],"language":null})"}),
    test_support::CaseName{});

// Defaulted members that are not optional refuse null, so null and missing differ there. Columns
// count from 1: a missing member is reported at the closing brace, column 20 of
// {"type":"translate"}, and a repeated one at the opening quote of its second name, column 18 for
// the second type. A parsed value cannot show a repeat, because nlohmann::json keeps one entry per
// name, the last; TagTwiceInValueKeepsTheLast therefore expects a record.
INSTANTIATE_TEST_SUITE_P(
    Errors, SubTaskOptionsReading,
    testing::Values(
        ReadCase{"OnlyTranslateTag", via_text<SubTaskOptions>, R"({"type":"translate"})",
                 "error: missing field `target_language` at line 1 column 20"},
        ReadCase{"NullTranscribeLanguage", via_value<SubTaskOptions>, R"({"type":"transcribe","language":null})",
                 "error: invalid type: null, expected a string"},
        ReadCase{"NullRefineModel", via_value<SubTaskOptions>,
                 R"({"type":"transcribe_with_refine","refine_model":null})",
                 "error: invalid type: null, expected a string"},
        ReadCase{"NullOutputFormats", via_value<SubTaskOptions>,
                 R"({"type":"translate","target_language":"fr",)"
                 R"("output_formats":null})",
                 "error: invalid type: null, expected a sequence"},
        ReadCase{"NullConcurrency", via_value<SubTaskOptions>, R"({"type":"refine","concurrency":null})",
                 "error: invalid type: null, expected u64"},
        ReadCase{"NegativeConcurrency", via_value<SubTaskOptions>, R"({"type":"refine","concurrency":-1})",
                 "error: invalid value: integer `-1`, expected u64"},
        ReadCase{"FractionalConcurrency", via_value<SubTaskOptions>, R"({"type":"refine","concurrency":2.5})",
                 "error: invalid type: floating point `2.5`, expected u64"},
        ReadCase{"ConcurrencyAsText", via_value<SubTaskOptions>, R"({"type":"refine","concurrency":"2"})",
                 "error: invalid type: string \"2\", expected u64"},
        ReadCase{"SpeakersAsNumber", via_value<SubTaskOptions>,
                 R"({"type":"transcribe_with_refine","enable_speakers":1})",
                 "error: invalid type: integer `1`, expected a boolean"},
        ReadCase{"FormatListOfNumbers", via_value<SubTaskOptions>, R"({"type":"transcript","output_formats":[1]})",
                 "error: invalid type: integer `1`, expected a string"},
        ReadCase{"NoTag", via_text<SubTaskOptions>, R"({"model":"m"})",
                 "error: missing field `type` at line 1 column 13"},
        ReadCase{"TagInOtherCase", via_value<SubTaskOptions>, R"({"type":"Transcribe"})",
                 "error: unknown variant `Transcribe`, expected one of `transcribe`, `refine`, "
                 "`transcribe_with_refine`, `translate`, `transcript`, `burn_in`"},
        ReadCase{"TagWithAHyphen", via_value<SubTaskOptions>, R"({"type":"burn-in"})",
                 "error: unknown variant `burn-in`, expected one of `transcribe`, `refine`, "
                 "`transcribe_with_refine`, `translate`, `transcript`, `burn_in`"},
        ReadCase{"TagAsNumber", via_value<SubTaskOptions>, R"({"type":5})",
                 "error: invalid type: integer `5`, expected variant identifier"},
        ReadCase{"TagTwiceInText", via_text<SubTaskOptions>, R"({"type":"refine","type":"refine"})",
                 "error: duplicate field `type` at line 1 column 18"},
        ReadCase{"TagTwiceInValueKeepsTheLast", via_value<SubTaskOptions>, R"({"type":"transcribe","type":"refine"})",
                 R"({"type":"refine","model":"gemini-2.5-flash-lite","concurrency":2})"},
        ReadCase{"MemberTwiceInText", via_text<SubTaskOptions>, R"({"type":"refine","model":"a","model":"b"})",
                 "error: duplicate field `model` at line 1 column 30"},
        ReadCase{"Null", via_value<SubTaskOptions>, "null",
                 "error: invalid type: null, expected internally tagged enum SubTaskOptions"},
        ReadCase{"Text", via_text<SubTaskOptions>, R"("transcribe")",
                 "error: invalid type: string \"transcribe\", expected internally tagged enum SubTaskOptions at line "
                 "1 column 1"}),
    test_support::CaseName{});

// The tag comes first and the members follow by position. The length in an error leaves out the
// tag and is the zero-based position of the first missing member without a default: ["transcribe"]
// takes model and language from defaults and stops at the prompt, position 2, so it reports 2 just
// as ["transcribe","m","en"] does. Being optional is not enough to be left off: the prompt must be
// sent, if only as null, while the transcript language may be omitted.
INSTANTIATE_TEST_SUITE_P(
    Arrays, SubTaskOptionsReading,
    testing::Values(
        ReadCase{"TranslateWithoutFormats", via_value<SubTaskOptions>, R"(["translate","gemini-2.5-flash","fr"])",
                 R"({"type":"translate","model":"gemini-2.5-flash","target_language":"fr","output_formats":["srt"]})"},
        ReadCase{"TranslateWithoutTargetLanguage", via_value<SubTaskOptions>, R"(["translate","m"])",
                 "error: invalid length 1, expected struct TranslateOptions with 3 elements"},
        ReadCase{"OnlyTheTranscribeTag", via_value<SubTaskOptions>, R"(["transcribe"])",
                 "error: invalid length 2, expected struct TranscribeOptions with 4 elements"},
        ReadCase{"TranscribeWithoutPromptPosition", via_text<SubTaskOptions>, R"(["transcribe","m","en"])",
                 "error: invalid length 2, expected struct TranscribeOptions with 4 elements at line 1 column 23"},
        ReadCase{"TranscribeWithNullPrompt", via_value<SubTaskOptions>, R"(["transcribe","m","en",null])",
                 R"({"type":"transcribe","model":"m","language":"en","output_formats":["srt"]})"},
        ReadCase{"OnlyTheRefineTag", via_value<SubTaskOptions>, R"(["refine"])",
                 R"({"type":"refine","model":"gemini-2.5-flash-lite","concurrency":2})"},
        ReadCase{"OnlyThePipelineTag", via_value<SubTaskOptions>, R"(["transcribe_with_refine"])", kPipelineDefaults},
        ReadCase{"TranscriptModelAndFormats", via_value<SubTaskOptions>, R"(["transcript","m",["txt"]])",
                 R"({"type":"transcript","model":"m","output_formats":["txt"],"speaker_names":[],"language":null})"},
        ReadCase{"Empty", via_value<SubTaskOptions>, "[]", "error: missing field `type`"}),
    test_support::CaseName{});

// Reader and writer are checked against each other here, without fixed texts. It is also the one
// test in this file that takes burn-in records through both.
TEST(SubTaskOptionsRoundTrip, WrittenTextReadsBackEqualAndWritesTheSameText) {
  BurnInOptions burn_in = default_burn_in_options();
  burn_in.quality_mode = BurnInQualityMode::custom;
  burn_in.crf = 19;
  burn_in.style.font_index = 0;
  // The members are given by position, so reordering fields of the same type in an option struct
  // silently changes these records. The values probe edges: a tab that JSON must escape, a
  // repeated list entry that must stay, empty texts and lists that must not turn into defaults,
  // and a concurrency of 0.
  const std::vector<SubTaskOptions> records{
      TranscribeOptions{"groq:whisper-large-v3", "", "tab\there", {"srt", "vtt", "srt"}},
      TranscribeOptions{"m", "en", std::nullopt, {}},
      RefineOptions{"", 0},
      TranscribeWithRefineOptions{},
      TranscribeWithRefineOptions{"a", "b", "c", "d", true, "e", {"f"}, "g", true, false, "h"},
      TranslateOptions{"m", "", {}},
      TranscriptOptions{"m", {"markdown", "txt"}, {"Ann", "Bo"}, "en"},
      burn_in,
      default_burn_in_options(),
  };
  for (const SubTaskOptions& options : records) {
    const std::string text = json::write_text(options);
    const auto read = json::read_text<SubTaskOptions>(text);
    // Must come before *read, which is valid only when there is a value. A failure ends the whole
    // test, so later records go unchecked. The message is evaluated only on failure, so
    // read.error() is not called on a good result.
    ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
    EXPECT_EQ(*read, options) << text;
    EXPECT_EQ(json::write_text(*read), text);
  }
}

// nlohmann::json sorts object members by name, so going through a value loses the declaration
// order: type ends up last here, though the record's own text starts with it. The absent prompt
// has no key in the value, not a null one.
TEST(SubTaskOptionsValue, AbsentOptionsAreNullAndPresentOnesStandInNameOrder) {
  EXPECT_EQ(json::write_value(std::optional<SubTaskOptions>{}), nlohmann::json());
  const std::optional<SubTaskOptions> transcribe = TranscribeOptions{"m", "", std::nullopt, {"srt"}};
  EXPECT_EQ(json::write_text(json::write_value(transcribe)),
            R"({"language":"","model":"m","output_formats":["srt"],"type":"transcribe"})");
}

TEST(OptionDefaults, EachProviderGivesItsValue) {
  EXPECT_EQ(default_transcribe_model(), "openai:whisper-1");
  EXPECT_EQ(default_pipeline_transcribe_model(), "groq:whisper-large-v3-turbo");
  EXPECT_EQ(default_primary_language(), "auto");
  EXPECT_EQ(default_glossary_mode(), "15min");
  EXPECT_EQ(default_refinement_mode(), "audio");
  EXPECT_EQ(default_srt_formats(), std::vector<std::string>{"srt"});
  EXPECT_EQ(default_markdown_formats(), std::vector<std::string>{"markdown"});
}

TEST(OptionDefaults, TheGeminiDefaultIsTheFirstRefinementModel) {
  EXPECT_EQ(default_refine_model(), "gemini-2.5-flash-lite");
  // Ties the default to the head of the refinement chain. If another model is put first there,
  // this line or the literal above fails, depending on whether the default follows the chain.
  EXPECT_EQ(default_refine_model(), refine_models().front().id);
  EXPECT_EQ(default_gemini_model(), default_refine_model());
  // Not the first model of the translation or transcript chains.
  EXPECT_NE(default_gemini_model(), transcript_models().front().id);
}

// The two sets of defaults must stay apart. For a lone transcribe tag the reader gives
// openai:whisper-1, but the whole-record default names groq:whisper-large-v3-turbo. For the
// pipeline the reader fills in models, auto, 15min, audio and srt, where the whole-record default
// has empty texts and an empty list.
TEST(OptionDefaults, WholeRecordDefaultsDifferFromTheReaderDefaults) {
  // The parentheses around the expected record are required: braces do not group for the
  // preprocessor, so the commas inside would split it into several macro arguments.
  EXPECT_EQ(default_transcribe_options(),
            (TranscribeOptions{"groq:whisper-large-v3-turbo", "", std::nullopt, {"srt"}}));
  EXPECT_EQ(json::write_text(SubTaskOptions{default_transcribe_with_refine_options()}),
            R"({"type":"transcribe_with_refine","transcribe_model":"","refine_model":"","primary_language":"",)"
            R"("glossary_mode":"","enable_speakers":false,"refinement_mode":"","output_formats":[],)"
            R"("ui_language":null,"enable_transcript":false,"enable_translate":false,)"
            R"("translate_target_language":null})");
}

}  // namespace
}  // namespace vexorant::model
