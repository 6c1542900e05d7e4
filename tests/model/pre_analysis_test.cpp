// Pre-analysis records as the stored output of a subtask is read back: absent analyses,
// required and optional members, the array forms, chunk indices, and the summary copy.
#include <gtest/gtest.h>

#include "json/outcome.hpp"
#include "model/pre_analysis.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;

// Reads stored JSON into pre-analysis records and compares either the record written back or the
// error text. One parameterised fixture serves three lists of cases, from the outer record through
// the analysis to its summary, and each case picks its record type by its read function. Two plain
// tests then call the column reader and the summary copy directly. An absent analysis is written
// back as an explicit null, so the cases without one share this text.
constexpr const char* kNoAnalysis = R"({"pre_analysis_output":null})";

class PreAnalysisReading : public testing::TestWithParam<ReadCase> {};

// A good input is compared through its rewritten JSON, so these cases fix the writer's member
// order and null handling as well as the reader. A bad input gives "error: " and the message, with
// the position in the text.
TEST_P(PreAnalysisReading, GivesTheRecordOrTheError) {
  EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// Undeclared members are ignored, so a finished transcription's output reads as a record without
// an analysis. In the full case the glossary item arrives as an array and leaves as an object
// without its null last member, while the summary's unset topic and style are written as null.
// Columns count from 1: in the "nul}" case the brace at column 27 stands where the last l should
// be, and text that ends early is reported one past its 25 characters, at 26.
INSTANTIATE_TEST_SUITE_P(
    StoredOutputs, PreAnalysisReading,
    testing::Values(
        ReadCase{"EmptyObject", via_text<TWROutput>, "{}", kNoAnalysis},
        ReadCase{"NullAnalysis", via_text<TWROutput>, " {\"pre_analysis_output\" : null } ", kNoAnalysis},
        ReadCase{"CompletedTranscriptionOutput", via_text<TWROutput>,
                 R"({"type":"transcription","srt_path":"/m/a.srt","verbose_json_path":"/m/a.verbose.json",)"
                 R"("vtt_path":null,"txt_path":null})",
                 kNoAnalysis},
        ReadCase{"Analysis", via_text<TWROutput>,
                 R"({"pre_analysis_output":{"glossary":[["g","t","u",true,null]],)"
                 R"("speakers":[{"id":"s","speaker_id":"S1","voice_description":"v","role":"host"}],)"
                 R"("primary_language":"zh","analyzed_chunk_indices":[0,1,2],)"
                 R"("content_summary":{"genre":"talk","key_themes":["ai","code"]}}})",
                 R"({"pre_analysis_output":{"glossary":[{"id":"g","term":"t","translation":"u","keep_original":true}],)"
                 R"("speakers":[{"id":"s","speaker_id":"S1","voice_description":"v","role":"host"}],)"
                 R"("primary_language":"zh","analyzed_chunk_indices":[0,1,2],)"
                 R"("content_summary":{"genre":"talk","topic":null,"style":null,"key_themes":["ai","code"]}}})"},
        ReadCase{"NotQuiteNull", via_text<TWROutput>, R"({"pre_analysis_output":nul})",
                 "error: expected ident at line 1 column 27"},
        ReadCase{"EndsInsideNull", via_text<TWROutput>, R"({"pre_analysis_output":nu)",
                 "error: EOF while parsing a value at line 1 column 26"},
        ReadCase{"EmptyArray", via_text<TWROutput>, "[]",
                 "error: invalid length 0, expected struct TWROutput with 1 element at line 1 column 2"},
        ReadCase{"Null", via_text<TWROutput>, "null",
                 "error: invalid type: null, expected struct TWROutput at line 1 column 1"},
        ReadCase{"AnalysisOfWrongType", via_text<TWROutput>, R"({"pre_analysis_output":"x"})",
                 "error: invalid type: string \"x\", expected struct PreAnalysisOutput at line 1 column 24"}),
    test_support::CaseName{});

// Only content_summary may be missing, so an array of four reads and an array of three fails,
// though the message names all five positions. When several members are missing the first declared
// one is reported: glossary, not speakers. A missing member is placed at the closing brace, a
// repeated one at its second name (column 26, before its value is read), and a bad value at its
// first character. Indices must be non-negative integers, so even 1.0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Analyses, PreAnalysisReading,
    testing::Values(
        ReadCase{"WithoutSummary", via_text<PreAnalysisOutput>,
                 R"({"glossary":[],"speakers":[],"primary_language":"auto","analyzed_chunk_indices":[]})",
                 R"({"glossary":[],"speakers":[],"primary_language":"auto","analyzed_chunk_indices":[],)"
                 R"("content_summary":null})"},
        ReadCase{"NullSummary", via_text<PreAnalysisOutput>,
                 R"({"glossary":[],"speakers":[],"primary_language":"en","analyzed_chunk_indices":[4],)"
                 R"("content_summary":null})",
                 R"({"glossary":[],"speakers":[],"primary_language":"en","analyzed_chunk_indices":[4],)"
                 R"("content_summary":null})"},
        ReadCase{"ArrayOfFour", via_text<PreAnalysisOutput>, R"([[],[],"en",[0]])",
                 R"({"glossary":[],"speakers":[],"primary_language":"en","analyzed_chunk_indices":[0],)"
                 R"("content_summary":null})"},
        ReadCase{"ArrayOfThree", via_text<PreAnalysisOutput>, R"([[],[],"en"])",
                 "error: invalid length 3, expected struct PreAnalysisOutput with 5 elements at line 1 column 12"},
        ReadCase{"WithoutGlossaryAndSpeakers", via_text<PreAnalysisOutput>,
                 R"({"primary_language":"en","analyzed_chunk_indices":[]})",
                 "error: missing field `glossary` at line 1 column 53"},
        ReadCase{"WithoutIndices", via_text<PreAnalysisOutput>,
                 R"({"glossary":[],"speakers":[],"primary_language":"en"})",
                 "error: missing field `analyzed_chunk_indices` at line 1 column 53"},
        ReadCase{"NegativeIndex", via_text<PreAnalysisOutput>, R"([[],[],"en",[0,-1]])",
                 "error: invalid value: integer `-1`, expected usize at line 1 column 16"},
        ReadCase{"FloatIndex", via_text<PreAnalysisOutput>, R"([[],[],"en",[1.0]])",
                 "error: invalid type: floating point `1.0`, expected usize at line 1 column 14"},
        ReadCase{"RepeatedLanguage", via_text<PreAnalysisOutput>,
                 R"({"primary_language":"en","primary_language":"de"})",
                 "error: duplicate field `primary_language` at line 1 column 26"},
        ReadCase{"BadGlossaryItem", via_text<PreAnalysisOutput>, R"([[{"id":"g"}],[],"en",[]])",
                 "error: missing field `term` at line 1 column 12"}),
    test_support::CaseName{});

// genre, topic and style may be missing from an object, but in the array form each needs its null
// to hold the place: three nulls end before key_themes and fail. key_themes is required in both
// forms; it may be empty, but its items may not be null.
INSTANTIATE_TEST_SUITE_P(
    Summaries, PreAnalysisReading,
    testing::Values(ReadCase{"OnlyThemes", via_text<ContentSummary>, R"({"key_themes":[]})",
                             R"({"genre":null,"topic":null,"style":null,"key_themes":[]})"},
                    ReadCase{"WithoutThemes", via_text<ContentSummary>, R"({"genre":"g","topic":"t","style":"s"})",
                             "error: missing field `key_themes` at line 1 column 37"},
                    ReadCase{"ArrayWithNulls", via_text<ContentSummary>, R"([null,null,null,["x"]])",
                             R"({"genre":null,"topic":null,"style":null,"key_themes":["x"]})"},
                    ReadCase{
                        "ShortArray", via_text<ContentSummary>, R"([null,null,null])",
                        "error: invalid length 3, expected struct ContentSummary with 4 elements at line 1 column 16"},
                    ReadCase{"NullTheme", via_text<ContentSummary>, R"({"key_themes":["a",null]})",
                             "error: invalid type: null, expected a string at line 1 column 20"},
                    ReadCase{"SummaryOfWrongType", via_text<ContentSummary>, "true",
                             "error: invalid type: boolean `true`, expected struct ContentSummary at line 1 column 1"}),
    test_support::CaseName{});

TEST(StoredOutputReader, ReadsTheColumnText) {
  // The outer record is an object and the analysis inside it an array, so both forms work mixed in
  // one text.
  const auto stored = deserialize_twr_output(R"({"pre_analysis_output":[[],[],"ja",[0,1]]})");
  // Both assertions guard the dereferences that follow and stop the test first; the first also
  // prints the read error.
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_TRUE(stored->pre_analysis_output.has_value());
  EXPECT_EQ(stored->pre_analysis_output->primary_language, "ja");
  EXPECT_EQ(stored->pre_analysis_output->analyzed_chunk_indices, (std::vector<std::size_t>{0, 1}));
  // Empty column text is an error and not an absent analysis, so a caller has to tell the two
  // apart.
  EXPECT_EQ(deserialize_twr_output("").error(), "EOF while parsing a value at line 1 column 1");
}

// An absent summary copies to an absent one.
TEST(SummaryCopy, IsEqualAndSharesNothing) {
  EXPECT_EQ(copy_content_summary(std::nullopt), std::nullopt);
  const std::optional<ContentSummary> summary = ContentSummary{"talk", std::nullopt, "calm", {"a", "b"}};
  auto copy = copy_content_summary(summary);
  EXPECT_EQ(copy, summary);
  // Three kinds of change are made to the copy: an item overwritten, the list grown and a string
  // extended. If any storage were shared, one of them would show in the original below.
  copy->key_themes.front() = "changed";
  copy->key_themes.emplace_back("c");
  copy->genre->append("!");
  EXPECT_EQ(summary->key_themes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(summary->genre, "talk");
}

}  // namespace
}  // namespace vexorant::model
