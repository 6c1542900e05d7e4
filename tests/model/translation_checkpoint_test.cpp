// The translation checkpoint: the fresh layout in batches of 25 cues, its column text, and
// reading stored checkpoints back (defaults, omitted members, number ranges, array forms).
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "json/outcome.hpp"
#include "model/translation_checkpoint.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;

using Range = std::pair<std::uint64_t, std::uint64_t>;

// One row pairs a cue count with the batches it should give. The number of ranges doubles as the
// expected batch total, so there is no separate count to keep in step.
struct FreshCase {
  const char* name;
  std::size_t cues;
  // Ranges are half-open and count from zero: {25, 50} covers cues 25 to 49, and the next batch
  // starts at 50.
  std::vector<Range> ranges;
  TEST_CASE_PRINTS_NAME(FreshCase, cues)
};

class FreshCheckpoint : public testing::TestWithParam<FreshCase> {};

TEST_P(FreshCheckpoint, CoversTheCuesInBatchesOf25) {
  const auto progress = fresh_translation_progress(GetParam().cues);
  EXPECT_EQ(progress.total_batches, GetParam().ranges.size());
  EXPECT_EQ(progress.completed_batches, 0U);
  // Index 0 is a real batch, so -1 marks that none has completed yet. This is why the field is
  // signed while the counts are not.
  EXPECT_EQ(progress.last_completed_batch, -1);
  EXPECT_FALSE(progress.final_translations.has_value());
  // Must stop the test on a mismatch, because the loop below indexes the expected ranges by the
  // position in batch_results and would otherwise read past their end.
  ASSERT_EQ(progress.batch_results.size(), GetParam().ranges.size());
  for (std::size_t k = 0; k < progress.batch_results.size(); ++k) {
    const BatchResult& entry = progress.batch_results[k];
    // An entry's index equals its position in the list.
    EXPECT_EQ(entry.batch_index, k);
    EXPECT_EQ(Range(entry.start_line, entry.end_line), GetParam().ranges[k]) << "batch " << k;
    EXPECT_TRUE(entry.translated_lines.empty());
    EXPECT_EQ(entry.status, BatchStatus::pending);
    EXPECT_FALSE(entry.error.has_value());
  }
}

// The counts sit on both sides of the batch limit. 26 cues need a second batch for a single cue,
// 60 leave 10 in the third, and 75 fill three without an empty fourth. Zero cues give no batches
// at all, not one empty batch.
INSTANTIATE_TEST_SUITE_P(CueCounts, FreshCheckpoint,
                         testing::Values(FreshCase{"NoCues", 0, {}}, FreshCase{"OneCue", 1, {{0, 1}}},
                                         FreshCase{"OneFullBatch", 25, {{0, 25}}},
                                         FreshCase{"OneCueOverABatch", 26, {{0, 25}, {25, 26}}},
                                         FreshCase{"LastBatchPartlyFilled", 60, {{0, 25}, {25, 50}, {50, 60}}},
                                         FreshCase{"ThreeFullBatches", 75, {{0, 25}, {25, 50}, {50, 75}}}),
                         test_support::CaseName{});

// The whole text is compared, so member order and spacing are fixed too. An entry without an error
// and a checkpoint without final translations leave those members out, whereas an empty
// translated_lines is still written as `[]`.
TEST(CheckpointText, FreshCheckpointFor60CuesIsOneLine) {
  EXPECT_EQ(serialize_translation_progress(fresh_translation_progress(60)),
            R"({"total_batches":3,"completed_batches":0,"last_completed_batch":-1,"batch_results":[)"
            R"({"batch_index":0,"start_line":0,"end_line":25,"translated_lines":[],"status":"pending"},)"
            R"({"batch_index":1,"start_line":25,"end_line":50,"translated_lines":[],"status":"pending"},)"
            R"({"batch_index":2,"start_line":50,"end_line":60,"translated_lines":[],"status":"pending"}]})");
}

TEST(CheckpointText, FailedEntryCarriesItsErrorUntilItSucceeds) {
  TranslationProgress progress = fresh_translation_progress(3);
  progress.batch_results[0].status = BatchStatus::failed;
  progress.batch_results[0].error = "Unknown error";
  EXPECT_EQ(serialize_translation_progress(progress),
            R"({"total_batches":1,"completed_batches":0,"last_completed_batch":-1,"batch_results":[)"
            R"({"batch_index":0,"start_line":0,"end_line":3,"translated_lines":[],"status":"failed",)"
            R"("error":"Unknown error"}]})");
  // Assigning a whole new entry also clears the error through its last value. Setting only the
  // status would leave the old error in the record.
  progress.batch_results[0] = {0, 0, 3, {"un", "deux", "trois"}, BatchStatus::success, std::nullopt};
  progress.completed_batches = 1;
  progress.last_completed_batch = 0;
  // One final line beside three translated ones is written as given: the writer does not compare
  // the two lists.
  progress.final_translations = std::vector<std::string>{"kept"};
  EXPECT_EQ(serialize_translation_progress(progress),
            R"({"total_batches":1,"completed_batches":1,"last_completed_batch":0,"batch_results":[)"
            R"({"batch_index":0,"start_line":0,"end_line":3,"translated_lines":["un","deux","trois"],)"
            R"("status":"success"}],"final_translations":["kept"]})");
}

// 30 cues give batches 0 to 25 and 25 to 30, so one checkpoint can hold a success and a failure.
// The accented letter, the line break and the quotes must all survive writing and reading.
TEST(CheckpointText, StoredCheckpointReadsBackUnchanged) {
  TranslationProgress progress = fresh_translation_progress(30);
  progress.batch_results[0] = {0, 0, 25, std::vector<std::string>(25, "línea"), BatchStatus::success, std::nullopt};
  progress.batch_results[1].status = BatchStatus::failed;
  progress.batch_results[1].error = "HTTP 503\n\"busy\"";
  progress.completed_batches = 1;
  progress.last_completed_batch = 0;
  // An empty list is present, unlike an absent one. If the writer left it out, it would read back
  // as absent and the comparison below would fail.
  progress.final_translations = std::vector<std::string>{};
  EXPECT_EQ(deserialize_translation_progress(serialize_translation_progress(progress)), progress);
}

// Serves both the whole checkpoint and its single entries, since each case brings its own reader.
// All of them read from text, so every expected error ends with a position.
class CheckpointReading : public testing::TestWithParam<ReadCase> {};

TEST_P(CheckpointReading, GivesTheRecordOrTheError) {
  EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// Only final_translations may be missing from an object, and null means the same as missing. In
// the array form its place must still be filled, so four elements fail and a fifth null passes.
// The last completed index is a signed 32-bit number: -2147483648 is accepted and 2147483648, one
// above the maximum, is refused. A repeated member fails at the opening quote of its second name,
// column 20. StoredSubtaskOutput shows that JSON of another shape is not taken for an empty
// checkpoint: its members are skipped, then total_batches is missing.
INSTANTIATE_TEST_SUITE_P(
    Progress, CheckpointReading,
    testing::Values(
        ReadCase{"WithoutFinalTranslations", via_text<TranslationProgress>,
                 R"({"total_batches":0,"completed_batches":0,"last_completed_batch":-1,"batch_results":[],"x":1})",
                 R"({"total_batches":0,"completed_batches":0,"last_completed_batch":-1,"batch_results":[]})"},
        ReadCase{"NullFinalTranslations", via_text<TranslationProgress>, R"([0,0,-1,[],null])",
                 R"({"total_batches":0,"completed_batches":0,"last_completed_batch":-1,"batch_results":[]})"},
        ReadCase{"ArrayOfFour", via_text<TranslationProgress>, R"([0,0,-1,[]])",
                 "error: invalid length 4, expected struct TranslationProgress with 5 elements at line 1 column 11"},
        ReadCase{"FirstMissingNamed", via_text<TranslationProgress>, R"({"batch_results":[],"completed_batches":0})",
                 "error: missing field `total_batches` at line 1 column 42"},
        ReadCase{"WithoutLastCompleted", via_text<TranslationProgress>,
                 R"({"total_batches":0,"completed_batches":0,"batch_results":[]})",
                 "error: missing field `last_completed_batch` at line 1 column 60"},
        ReadCase{"LastCompletedOutOfRange", via_text<TranslationProgress>, R"([0,0,2147483648,[],null])",
                 "error: invalid value: integer `2147483648`, expected i32 at line 1 column 6"},
        ReadCase{"LastCompletedLowest", via_text<TranslationProgress>, R"([0,0,-2147483648,[],null])",
                 R"({"total_batches":0,"completed_batches":0,"last_completed_batch":-2147483648,"batch_results":[]})"},
        ReadCase{"NegativeTotal", via_text<TranslationProgress>, R"([-1,0,-1,[],null])",
                 "error: invalid value: integer `-1`, expected u64 at line 1 column 2"},
        ReadCase{"RepeatedMember", via_text<TranslationProgress>, R"({"total_batches":1,"total_batches":2})",
                 "error: duplicate field `total_batches` at line 1 column 20"},
        ReadCase{"ProgressOfWrongType", via_text<TranslationProgress>, R"("x")",
                 "error: invalid type: string \"x\", expected struct TranslationProgress at line 1 column 1"},
        ReadCase{"StoredSubtaskOutput", via_text<TranslationProgress>,
                 R"({"type":"translation","srt_path":"/a.srt","vtt_path":null})",
                 "error: missing field `total_batches` at line 1 column 58"}),
    test_support::CaseName{});

// A missing translated_lines gives an empty list, but an explicit null is an error. For `error`,
// null simply means none, and it is left out when written back. Status names are matched by exact
// case, and a status may also come as an object with one member, so `{"failed":null}` reads as
// failed and is written back as a plain string. The array form needs all six elements, including
// those an object may omit.
INSTANTIATE_TEST_SUITE_P(
    Entries, CheckpointReading,
    testing::Values(
        ReadCase{"WithoutTranslatedLines", via_text<BatchResult>,
                 R"({"batch_index":0,"start_line":0,"end_line":25,"status":"pending"})",
                 R"({"batch_index":0,"start_line":0,"end_line":25,"translated_lines":[],"status":"pending"})"},
        ReadCase{"NullTranslatedLines", via_text<BatchResult>,
                 R"({"batch_index":0,"start_line":0,"end_line":1,"translated_lines":null,"status":"pending"})",
                 "error: invalid type: null, expected a sequence at line 1 column 65"},
        ReadCase{"WithoutStatus", via_text<BatchResult>, R"({"batch_index":0,"start_line":0,"end_line":1})",
                 "error: missing field `status` at line 1 column 45"},
        ReadCase{"NullError", via_text<BatchResult>,
                 R"({"batch_index":1,"start_line":25,"end_line":50,"status":"success","error":null})",
                 R"({"batch_index":1,"start_line":25,"end_line":50,"translated_lines":[],"status":"success"})"},
        ReadCase{
            "StatusInOtherCase", via_text<BatchResult>, R"([0,0,1,[],"Success",null])",
            "error: unknown variant `Success`, expected one of `pending`, `success`, `failed` at line 1 column 11"},
        ReadCase{"StatusAsOneMemberObject", via_text<BatchResult>, R"([0,0,1,["a"],{"failed":null},"e"])",
                 R"({"batch_index":0,"start_line":0,"end_line":1,"translated_lines":["a"],"status":"failed",)"
                 R"("error":"e"})"},
        ReadCase{"ArrayOfFive", via_text<BatchResult>, R"([0,0,1,[],"pending"])",
                 "error: invalid length 5, expected struct BatchResult with 6 elements at line 1 column 20"},
        ReadCase{"NegativeIndex", via_text<BatchResult>, R"([-3,0,1,[],"pending",null])",
                 "error: invalid value: integer `-3`, expected u64 at line 1 column 2"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::model
