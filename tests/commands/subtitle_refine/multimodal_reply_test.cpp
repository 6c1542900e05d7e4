// Reading audio-refinement replies: direct parse, repair, partial extraction, the field
// errors, the fall-backs to the input and the checks against it.
#include "commands/subtitle_refine/multimodal_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/segmentation/split_long_segments.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

using model::SubtitleSegment;
using test_support::LogCapture;

// Two short cues with 23 visible characters in total. They stay unsplit, so a returned copy equals
// this list exactly.
const std::vector<SubtitleSegment> kInput = {{0.0, 2.0, "hello there"}, {2.0, 4.0, "general kenobi"}};
// Too long to pass unsplit: 7 s.
const std::vector<SubtitleSegment> kLongInput = {{0.0, 7.0, "one two three four five six seven eight"}};

// Reads only the lines of the refinement target; each test clears the capture before it compares
// them.
std::vector<std::string> refine_log() { return LogCapture::instance().lines(log_target); }

// The log is part of the expectation because it tells which route produced the segments: the
// results of a direct parse and of a repair can be equal.
struct ReadCase {
  const char* name;
  std::string reply;
  std::vector<SubtitleSegment> expected;
  std::vector<std::string> log;
};

// The routes are tried in order: parse, then repair and parse again, then collect single objects.
// Each later route starts only when the one before it fails, and each adds its own log lines.
TEST(ParseMultimodalRefineResponseTest, ReadsRepairsOrExtractsTheItems) {
  // The comma before the closing bracket is not strict JSON. The first case logs no repair, so the
  // direct route copes with it by itself.
  const std::string good = R"([{"start": 0, "end": 2, "text": "Hello there.", "speaker": "Speaker 1"},)"
                           R"( {"start": 2.0, "end": 4.0, "text": "General Kenobi!"},])";
  const std::vector<SubtitleSegment> refined = {{0.0, 2.0, "Hello there."}, {2.0, 4.0, "General Kenobi!"}};
  // In the cut-off case the third item breaks off inside a name and is dropped; the two complete
  // ones hold all the input's characters, hence 100 % recall. An empty array is a readable answer
  // and not a parse failure, so it brings the input back with a warning.
  const ReadCase cases[] = {
      {"DirectWithTrailingCommaAndNoSpeaker",
       good,
       refined,
       {"DEBUG [Sub:Refine] Validation passed: 2 segments, 100.0% content recall"}},
      {"FencedGoesThroughTheRepair",
       "```json\n" + good + "\n```",
       refined,
       {"WARN [Sub:Refine] JSON parse failed, attempting repair: expected value at line 1 column 1",
        "INFO [Sub:Refine] JSON repair succeeded, parsing repaired JSON",
        "DEBUG [Sub:Refine] Validation passed: 2 segments, 100.0% content recall"}},
      {"CutOffRepairKeepsCompleteItems",
       R"([{"start": 0, "end": 2, "text": "hello there"}, {"start": 2, "end": 4, "text": "general kenobi"}, {"start": 4, "en)",
       kInput,
       {"WARN [Sub:Refine] JSON parse failed, attempting repair: EOF while parsing a string at line 1 column 115",
        "INFO [Sub:Refine] JSON repair succeeded, parsing repaired JSON",
        "DEBUG [Sub:Refine] Validation passed: 2 segments, 100.0% content recall"}},
      // The repair gives up on the stray character; the objects that closed before it,
      // braces and escaped quotes inside their texts included, are taken one by one.
      {"PartialExtraction",
       R"(Result: [{"start": 0, "end": 2, "text": "hello {there}"}, {"start": 2, "end": 4, "text": "general \"kenobi\""}, @@@)",
       {{0.0, 2.0, "hello {there}"}, {2.0, 4.0, "general \"kenobi\""}},
       {"WARN [Sub:Refine] JSON parse failed, attempting repair: expected value at line 1 column 1",
        "WARN [Sub:Refine] JSON repair failed: Unexpected character '@' where a value should start at position 112, "
        "trying partial extraction",
        "INFO [Sub:Refine] Extracted 2 items from partial JSON",
        "DEBUG [Sub:Refine] Validation passed: 2 segments, 100.0% content recall"}},
      {"EmptyArrayGivesTheInputUnsplit",
       "[]",
       kInput,
       {"WARN [Sub:Refine] Refinement returned empty, using original segments"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The exact comparison of the log below needs an empty capture for each case.
    LogCapture::instance().clear();
    const auto segments = parse_multimodal_refine_response(c.reply, kInput);
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_EQ(*segments, c.expected);
    EXPECT_EQ(refine_log(), c.log);
  }
}

// The stray ### stops the repair, so the objects are collected by matching braces. The nested ones
// must not be taken as items of their own: {"b": 1} has no start and would turn the whole reply
// into an error.
TEST(ParseMultimodalRefineResponseTest, NestedObjectsBelongToTheirItem) {
  const auto segments = parse_multimodal_refine_response(
      R"([{"start": 0, "end": 4, "meta": {"a": {"b": 1}}, "text": "hello there general kenobi"}, ###)", kInput);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, (std::vector<SubtitleSegment>{{0.0, 4.0, "hello there general kenobi"}}));
}

// A reply that can be read but fails a check is not an error for the caller. The call succeeds
// with the input run through the splitter, and only the log says why.
TEST(ParseMultimodalRefineResponseTest, ARefusedResultGivesTheInputSplit) {
  // Without a span the chunk limits are not checked, so the first three cases test the other rules
  // alone.
  struct Case {
    const char* name;
    std::string reply;
    std::string reason;
    std::optional<ChunkSpan> span = std::nullopt;
  };
  // LowRecall keeps 15 of 32 visible characters, which is 46.9 %. The other cases hold all eight
  // words, so recall cannot be what refuses them. A text of one space counts as empty. In the
  // far-off case both -40 and 9000 are wrong, and the message names the first one met.
  const Case cases[] = {
      // Half the words dropped: about 50 % recall.
      {"LowRecall", R"([{"start": 0, "end": 7, "text": "one two three four"}])",
       "Content recall too low: 46.9% < 70.0%"},
      {"EmptyText",
       R"([{"start": 0, "end": 3, "text": "one two three four"}, {"start": 3, "end": 7, "text": " "},)"
       R"( {"start": 7, "end": 8, "text": "five six seven eight"}])",
       "Output contains empty segments"},
      {"EndNotAfterStart",
       R"([{"start": 0, "end": 3.5, "text": "one two three four"},)"
       R"( {"start": 3.5, "end": 3.5, "text": "five six seven eight"}])",
       "Invalid timestamp: end (3.5) <= start (3.5)"},
      // Times the model made up far off the chunk's audio: no cue may leave the chunk.
      {"TimesFarOutsideTheChunk",
       R"([{"start": -40, "end": 3.5, "text": "one two three four"},)"
       R"( {"start": 3.5, "end": 9000, "text": "five six seven eight"}])",
       "Timestamp outside the chunk: -40 not within 0 to 7", ChunkSpan{0.0, 7.0}},
      // Just past the end is pulled onto it, which leaves this segment no length.
      {"NoLengthLeftAtTheChunksEnd",
       R"([{"start": 0, "end": 3.5, "text": "one two three four"},)"
       R"( {"start": 7.2, "end": 7.9, "text": "five six seven eight"}])",
       "Invalid timestamp: end (7) <= start (7)", ChunkSpan{0.0, 7.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::instance().clear();
    const auto segments = parse_multimodal_refine_response(c.reply, kLongInput, c.span);
    ASSERT_TRUE(segments) << segments.error();
    // The expected value comes from the production splitter, so the place of the cut is not fixed
    // here. The size check after it makes sure that a cut took place at all.
    EXPECT_EQ(*segments, segmentation::split_long_segments(kLongInput));
    EXPECT_EQ(segments->size(), 2U);
    // One warning and no "Validation passed" line: the fallback itself is not logged as a checked
    // result.
    EXPECT_EQ(refine_log(), std::vector<std::string>{"WARN [Sub:Refine] Validation failed: " + c.reason +
                                                     ". Using original with split."});
  }
}

// The tolerant side of the span check: -0.3 becomes 0 and 4.6 becomes 4, and the refined texts are
// kept. Times far away are refused instead, because pulling them in would hide a made-up timeline.
TEST(ParseMultimodalRefineResponseTest, TimesJustOutsideTheChunkAreHeldToIt) {
  const auto segments = parse_multimodal_refine_response(
      R"([{"start": -0.3, "end": 2, "text": "Hello there."}, {"start": 2, "end": 4.6, "text": "General Kenobi!"}])",
      kInput, ChunkSpan{0.0, 4.0});
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, (std::vector<SubtitleSegment>{{0.0, 2.0, "Hello there."}, {2.0, 4.0, "General Kenobi!"}}));
}

// The order decides the outcome here. A fallback to the input would give two pieces ending at 7;
// three pieces ending at 12 prove that the reply itself was used. No span is passed, so the end
// past the input is accepted.
TEST(ParseMultimodalRefineResponseTest, ALongResultIsSplitBeforeItIsChecked) {
  // One 12-second answer: its pieces pass the time test.
  const auto segments = parse_multimodal_refine_response(
      R"([{"start": 0, "end": 12, "text": "one two three four five six seven eight"}])", kLongInput);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(segments->size(), 3U);
  EXPECT_EQ(segments->front().start, 0.0);
  EXPECT_EQ(segments->back().end, 12.0);
}

// These replies end the call with an error instead of falling back to the input: either no array
// of items could be read, or an item lacks a usable field.
TEST(ParseMultimodalRefineResponseTest, UnreadableRepliesAndBadItemsAreErrors) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
  };
  // The object in RepairedIntoAnObject is 51 characters long, so the parser stops at column 53,
  // the first letter after the space. The repair removes the rest, but the result is still no
  // array, and the message keeps both errors. One bad field fails the whole reply: the second item
  // of StartAsAString is fine and is not returned. A bare number has no fields, so it is reported
  // as lacking start.
  const Case cases[] = {
      {"NothingToRead", "I am unable to process audio.",
       "Failed to parse refinement response: expected value at line 1 column 1. Response: I am unable to process "
       "audio."},
      {"RepairedIntoAnObject", R"({"segments": [{"start": 0, "end": 1, "text": "x"}]} and more)",
       "Failed to parse even after repair: invalid type: map, expected a sequence at line 1 column 1. Original "
       "error: trailing characters at line 1 column 53. Response: {\"segments\": [{\"start\": 0, \"end\": 1, "
       "\"text\": \"x\"}]} and more"},
      {"StartAsAString", R"([{"start": "0.5", "end": 1, "text": "x"}, {"start": 1, "end": 2, "text": "y"}])",
       "Missing or invalid 'start' field"},
      {"NotAnObject", R"([1, 2])", "Missing or invalid 'start' field"},
      {"MissingEnd", R"([{"start": 0, "text": "x"}])", "Missing or invalid 'end' field"},
      {"TextNotAString", R"([{"start": 0, "end": 1, "text": 5}])", "Missing or invalid 'text' field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto segments = parse_multimodal_refine_response(c.reply, kInput);
    // No error text is attached here, because a failure means there are segments and no error to
    // print.
    ASSERT_FALSE(segments);
    EXPECT_EQ(segments.error(), c.error);
  }
}

// Recall is the share of the input's characters found again in the output, each counted at most as
// often as the output holds it. The order of the characters and the borders between segments play
// no part.
TEST(ContentRecallTest, CountsLowerCasedVisibleCharacters) {
  struct Case {
    const char* name;
    std::vector<SubtitleSegment> input;
    std::vector<SubtitleSegment> output;
    double recall;
  };
  // For aab against abbbbb, one a and one b match, so 2 of 3 are recalled and the four spare b's
  // add nothing. The capital İ lower-cases to two code points, i and a combining dot, and both are
  // in the output. An input without visible characters has nothing to lose and counts as 1.0,
  // which also avoids dividing by zero.
  const Case cases[] = {
      {"CaseAndSpacingDoNotCount", {{0, 1, "Hello World"}}, {{0, 1, "hello"}, {1, 2, "WORLD"}}, 1.0},
      {"HalfTheCharacters", {{0, 1, "abcd"}}, {{0, 1, "ab"}}, 0.5},
      {"ExtraOutputDoesNotHelpOrHurt", {{0, 1, "aab"}}, {{0, 1, "abbbbb"}}, 2.0 / 3.0},
      {"FullMappingOfOneCharacter", {{0, 1, "İ"}}, {{0, 1, "i\u0307"}}, 1.0},
      {"BlankInputRecallsEverything", {{0, 1, "  "}, {1, 2, ""}}, {{0, 1, "anything"}}, 1.0},
      {"ChineseCharacters", {{0, 1, "你好世界"}}, {{0, 1, "你好"}}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Allows for the last bits of rounding, which a quotient such as 2/3 needs.
    EXPECT_DOUBLE_EQ(content_recall(c.input, c.output), c.recall);
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine
