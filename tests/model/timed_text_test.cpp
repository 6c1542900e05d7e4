// Timed text records: a speech-to-text reply with members the records do not declare, the
// two names of a word's text, word positions, array forms, and the value and prompt forms
// written into files and prompts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/outcome.hpp"
#include "model/timed_text.hpp"
#include "model/written_case.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;
using json::test::via_value;
using test::WrittenCase;

// Each case supplies its own reader, input and expected outcome, so the four instantiations below
// test different record types through one test body. A new record needs only new rows. The fixture
// holds no state, and no case depends on another.
class TimedTextReading : public testing::TestWithParam<ReadCase> {};

// An outcome is one string either way: the record written back as compact JSON, or the reader's
// message after `error: `. Cases read through via_text expect a line and column in their errors,
// while those read through via_value expect the message alone, as BothNames and
// BothNamesAsArgument show for the same input.
TEST_P(TimedTextReading, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// A reply as the transcription endpoints send it: members beside the four declared ones at
// the top level, in segments and in words, and a word whose text comes as `text`.
constexpr const char* kProviderReply = R"({
  "task": "transcribe", "language": "english", "duration": 2.5,
  "text": " Hello world.",
  "segments": [{"id": 0, "seek": 0, "start": 0, "end": 2.5, "text": " Hello world.",
                "tokens": [50364, 2425], "temperature": 0.0, "avg_logprob": -0.2,
                "compression_ratio": 0.8, "no_speech_prob": 0.01}],
  "words": [{"word": "Hello", "start": 0.0, "end": 0.9},
            {"text": "world.", "start": 1.0, "end": 2.5, "probability": 0.98}],
  "x_groq": {"id": "req_01", "usage": {"audio_seconds": [2.5, null]}}
})";

// All four members may be absent or null in an object, and both read as null, while an empty word
// list stays `[]`. The array form is stricter and needs all four places filled, if only with
// nulls. A bad word or segment fails the whole reply instead of being dropped. A missing field is
// reported at the closing brace of its own object: `{"words":[` takes 10 characters and the word
// 19, which gives column 29. Integer times such as 0 come back as 0.0.
INSTANTIATE_TEST_SUITE_P(
    SpeechToTextReply, TimedTextReading,
    testing::Values(
        ReadCase{"ProviderReplyWithUndeclaredMembersAndTheAlias", via_text<WhisperVerboseJson>, kProviderReply,
                 R"({"text":" Hello world.","segments":[{"start":0.0,"end":2.5,"text":" Hello world."}],)"
                 R"("words":[{"start":0.0,"end":0.9,"word":"Hello"},{"start":1.0,"end":2.5,"word":"world."}],)"
                 R"("language":"english"})"},
        ReadCase{"EmptyReply", via_text<WhisperVerboseJson>, "{}",
                 R"({"text":null,"segments":null,"words":null,"language":null})"},
        ReadCase{"EveryMemberNull", via_text<WhisperVerboseJson>,
                 R"({"text":null,"segments":null,"words":null,"language":null})",
                 R"({"text":null,"segments":null,"words":null,"language":null})"},
        ReadCase{"EmptyWordListStaysPresent", via_text<WhisperVerboseJson>, R"({"words":[],"duration":3})",
                 R"({"text":null,"segments":null,"words":[],"language":null})"},
        ReadCase{"BadWordFailsTheReply", via_text<WhisperVerboseJson>, R"({"words":[{"start":0,"end":1}]})",
                 "error: missing field `word` at line 1 column 29"},
        ReadCase{"SegmentWithoutText", via_text<WhisperVerboseJson>, R"({"segments":[{"id":0,"start":0,"end":1}]})",
                 "error: missing field `text` at line 1 column 39"},
        ReadCase{"ShortArrayForm", via_text<WhisperVerboseJson>, R"(["hi"])",
                 "error: invalid length 1, expected struct WhisperVerboseJson with 4 elements at line 1 column 6"},
        ReadCase{"ArrayFormOfNulls", via_value<WhisperVerboseJson>, "[null,null,null,null]",
                 R"({"text":null,"segments":null,"words":null,"language":null})"},
        ReadCase{"ReplyOfWrongType", via_text<WhisperVerboseJson>, R"("ok")",
                 "error: invalid type: string \"ok\", expected struct WhisperVerboseJson at line 1 column 1"}),
    test_support::CaseName{});

// `word` and `text` fill the same field, so giving both is a duplicate, reported under `word` even
// when `text` is the second one. Column 31 is the opening quote of `"text"`, so the reader stops
// at the name, before its value. Names match by exact case: `Word` is skipped as undeclared, and
// the error then comes at the closing brace. Whichever name was read, writing uses `word`.
INSTANTIATE_TEST_SUITE_P(
    Words, TimedTextReading,
    testing::Values(ReadCase{"TextUnderTheSecondName", via_text<WhisperWord>, R"({"start":1,"end":2,"text":"hi"})",
                             R"({"start":1.0,"end":2.0,"word":"hi"})"},
                    ReadCase{"BothNames", via_text<WhisperWord>, R"({"start":0,"end":1,"word":"a","text":"b"})",
                             "error: duplicate field `word` at line 1 column 31"},
                    ReadCase{"BothNamesAsArgument", via_value<WhisperWord>,
                             R"({"start":0,"end":1,"word":"a","text":"b"})", "error: duplicate field `word`"},
                    ReadCase{"NeitherName", via_text<WhisperWord>, R"({"start":0.5,"end":1.0})",
                             "error: missing field `word` at line 1 column 23"},
                    ReadCase{"NameInOtherCase", via_text<WhisperWord>, R"({"start":0.5,"end":1.0,"Word":"a"})",
                             "error: missing field `word` at line 1 column 34"},
                    ReadCase{"NullTime", via_text<WhisperWord>, R"({"start":null,"end":1,"word":"a"})",
                             "error: invalid type: null, expected f64 at line 1 column 10"},
                    ReadCase{
                        "ShortArray", via_text<WhisperWord>, R"([0,1])",
                        "error: invalid length 2, expected struct WhisperWord with 3 elements at line 1 column 5"}),
    test_support::CaseName{});

// Input members may come in any order, while the output follows declaration order. When several
// fields are missing, the first declared one is named, so a cue with only text reports `start`. A
// list may mix object and array elements, but one bad element fails all of it and no partial list
// is returned. In CueListStopsAtTheFirstBadElement the bracket, the first cue of 31 characters,
// the comma and the second of 19 add up to column 52.
INSTANTIATE_TEST_SUITE_P(
    Cues, TimedTextReading,
    testing::Values(ReadCase{"Cue", via_text<SubtitleSegment>, R"({"text":"a\nb","end":2,"start":1,"id":7})",
                             R"({"start":1.0,"end":2.0,"text":"a\nb"})"},
                    ReadCase{"CueWithoutText", via_text<SubtitleSegment>, R"({"start":0.5,"end":1.0})",
                             "error: missing field `text` at line 1 column 23"},
                    ReadCase{"CueWithoutTimes", via_text<SubtitleSegment>, R"({"text":"a"})",
                             "error: missing field `start` at line 1 column 12"},
                    ReadCase{"CueArrayForm", via_text<SubtitleSegment>, R"([0.0,1.5,"a"])",
                             R"({"start":0.0,"end":1.5,"text":"a"})"},
                    ReadCase{"CueOfWrongType", via_value<SubtitleSegment>, "true",
                             "error: invalid type: boolean `true`, expected struct SubtitleSegment"},
                    ReadCase{"TranslatedCueList", via_text<std::vector<SubtitleSegment>>,
                             R"([{"start":0,"end":1,"text":"un"},[1,2,"deux"]])",
                             R"([{"start":0.0,"end":1.0,"text":"un"},{"start":1.0,"end":2.0,"text":"deux"}])"},
                    ReadCase{"CueListStopsAtTheFirstBadElement", via_text<std::vector<SubtitleSegment>>,
                             R"([{"start":0,"end":1,"text":"un"},{"start":1,"end":2}])",
                             "error: missing field `text` at line 1 column 52"},
                    ReadCase{"CueListOfWrongType", via_text<std::vector<SubtitleSegment>>, R"({"start":0})",
                             "error: invalid type: map, expected a sequence at line 1 column 1"}),
    test_support::CaseName{});

// Positions are unsigned integers, stricter than times: a time given as 1 becomes 1.0, but a
// position given as 2.0 is refused although it is whole. The largest position,
// 18446744073709551615, is 2^64 - 1 and must survive exactly, which rules out passing it through a
// double. Both errors at column 15 point at the value, just after the 14 characters of
// `{"word_start":`.
INSTANTIATE_TEST_SUITE_P(
    ProofreadLines, TimedTextReading,
    testing::Values(ReadCase{"Positions", via_text<WordIndexedSegment>, R"({"word_start":3,"word_end":7,"text":"Hi."})",
                             R"({"word_start":3,"word_end":7,"text":"Hi."})"},
                    ReadCase{"NegativePosition", via_text<WordIndexedSegment>,
                             R"({"word_start":-1,"word_end":7,"text":""})",
                             "error: invalid value: integer `-1`, expected usize at line 1 column 15"},
                    ReadCase{"PositionWithFraction", via_text<WordIndexedSegment>,
                             R"({"word_start":2.0,"word_end":7,"text":""})",
                             "error: invalid type: floating point `2.0`, expected usize at line 1 column 15"},
                    ReadCase{"LargestPosition", via_value<WordIndexedSegment>, R"([0,18446744073709551615,"x"])",
                             R"({"word_start":0,"word_end":18446744073709551615,"text":"x"})"},
                    ReadCase{"ArrayForm", via_text<WordIndexedSegment>, R"([2,5,"x"])",
                             R"({"word_start":2,"word_end":5,"text":"x"})"},
                    ReadCase{"WithoutEnd", via_text<WordIndexedSegment>, R"({"word_start":2,"text":"x"})",
                             "error: missing field `word_end` at line 1 column 27"}),
    test_support::CaseName{});

// The named readers are called directly here, without the ReadCase wrappers, so the fields
// themselves are compared and not only their written form.
TEST(TimedTextReaders, NamedReadersTakeTheRecordFromText) {
  const auto reply = deserialize_whisper_verbose_json(kProviderReply);
  // Stops the test here on failure, because the lines below dereference the reply. The error text
  // is streamed so that the log shows why reading failed.
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->language, "english");
  ASSERT_TRUE(reply->words.has_value());
  // The second word of the reply carries its text under `text`, so this also checks that the alias
  // reaches the field itself.
  EXPECT_EQ(reply->words->at(1), (WhisperWord{1.0, 2.5, "world."}));
  EXPECT_EQ(deserialize_whisper_segment(R"([0,1,"a"])"), (WhisperSegment{0.0, 1.0, "a"}));
  EXPECT_EQ(deserialize_whisper_word(R"({"start":1,"end":2,"text":"hi"})"), (WhisperWord{1.0, 2.0, "hi"}));
  EXPECT_EQ(deserialize_subtitle_segment(R"([0,1,"a"])"), (SubtitleSegment{0.0, 1.0, "a"}));
  EXPECT_EQ(deserialize_word_indexed_segment(R"([0,1,"a"])"), (WordIndexedSegment{0, 1, "a"}));
  EXPECT_EQ(deserialize_subtitle_segment("{}").error(), "missing field `start` at line 1 column 2");
}

// The writer calls stand in the case arguments, so they run while the cases are being built. The
// test body only compares two finished texts.
class TimedTextWriting : public testing::TestWithParam<WrittenCase> {};

TEST_P(TimedTextWriting, WritesTheExpectedText) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// The second cue holds what a writer must treat with care: quotes, a line break and characters
// outside ASCII. These are given as escapes here and spelled out in the expected texts, so the two
// agree only if both literals are encoded as UTF-8.
const std::vector<SubtitleSegment> kCues{{1.0, 2.5, "a"}, {3.0, 4.0, "say \"hi\"\n\u4f60\u597d"}};

// Two forms with different member orders are fixed here. The value form sorts by name, giving
// `end`, `start`, `text`, and is written without spaces. The prompt form keeps declaration order,
// `start`, `end`, `text`, with line breaks and two-space indents. Quotes and line breaks are
// escaped in both, while the Chinese characters stay as they are. NaN and infinity have no JSON
// number, so they become null. An empty list is `[]` in both forms, with no line break inside.
INSTANTIATE_TEST_SUITE_P(
    Forms, TimedTextWriting,
    testing::Values(
        WrittenCase{"WordValueInNameOrderUnderWord",
                    json::write_text(whisper_word_to_value(WhisperWord{1.0, 2.0, "hi"})),
                    R"({"end":2.0,"start":1.0,"word":"hi"})"},
        WrittenCase{"WordListValue",
                    json::write_text(whisper_word_to_value(std::vector<WhisperWord>{{0, 1, "a"}, {1, 2, "b"}})),
                    R"([{"end":1.0,"start":0.0,"word":"a"},{"end":2.0,"start":1.0,"word":"b"}])"},
        WrittenCase{"SegmentValue", json::write_text(whisper_segment_to_value(WhisperSegment{0.0, 2.5, " Hi"})),
                    R"({"end":2.5,"start":0.0,"text":" Hi"})"},
        WrittenCase{"SegmentListValue", json::write_text(whisper_segment_to_value(std::vector<WhisperSegment>{})),
                    "[]"},
        WrittenCase{"CueValueInNameOrder", json::write_text(subtitle_segment_to_value(kCues[0])),
                    R"({"end":2.5,"start":1.0,"text":"a"})"},
        WrittenCase{"CueListValue", json::write_text(subtitle_segment_to_value(kCues)),
                    R"([{"end":2.5,"start":1.0,"text":"a"},{"end":4.0,"start":3.0,"text":"say \"hi\"\n你好"}])"},
        WrittenCase{"NonFiniteTimeIsNull",
                    json::write_text(subtitle_segment_to_value(SubtitleSegment{
                        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), ""})),
                    R"({"end":null,"start":null,"text":""})"},
        WrittenCase{"CueListPromptInDeclarationOrder", serialize_subtitle_segment_list(kCues),
                    "[\n"
                    "  {\n"
                    "    \"start\": 1.0,\n"
                    "    \"end\": 2.5,\n"
                    "    \"text\": \"a\"\n"
                    "  },\n"
                    "  {\n"
                    "    \"start\": 3.0,\n"
                    "    \"end\": 4.0,\n"
                    "    \"text\": \"say \\\"hi\\\"\\n你好\"\n"
                    "  }\n"
                    "]"},
        WrittenCase{"EmptyCueListPrompt", serialize_subtitle_segment_list({}), "[]"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::model
