// Reading text-refinement replies: the text taken from a streamed answer, clean-up,
// salvage, the error texts, index checks, times from the words, the truncation warning and
// the cover of every word of the range.
#include "commands/subtitle_refine/chunk_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/subtitle_refine/log_target.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

using model::SubtitleSegment;
using model::WhisperWord;
using test_support::LogCapture;

// Word indices in the replies and ranges below are positions in this list, and both ends of a
// range are included. Between index 1 and 2 there is a pause, 0.9 to 1.2, so the expected times
// show that a segment runs from its first word's start to its last word's end: words 0 to 3 give
// 0.0 to 1.8.
const std::vector<WhisperWord> kWords = {
    {0.0, 0.4, "Hello"}, {0.4, 0.9, "world"}, {1.2, 1.5, "this"}, {1.5, 1.8, "is"}, {1.8, 2.6, "fine"}};

// The capture is one shared instance, so a test has to clear it before the call whose lines it
// wants to compare.
std::vector<std::string> log() { return LogCapture::instance().lines(log_target); }

// Pairs one reply and word range with everything the parser should give back for it. The segments
// may outnumber the accepted lines, because stretches of words that no accepted line covers become
// segments too.
struct ReplyCase {
  const char* name;
  std::string reply;
  WordRange range;
  std::vector<SubtitleSegment> segments;
  // Index of the last word covered by an accepted line, with no value when none was accepted.
  // Filled words do not move it: in the cut-off case it is 3 although the last segment holds word
  // 4.
  std::optional<std::size_t> last_word_end;
  // Counts only lines taken from the reply. A line with blank text still counts, so that case
  // expects 2, while a dropped line or a filled stretch adds nothing.
  std::size_t accepted;
  // The complete expected log, so an empty list also checks that dropping and filling lines stays
  // silent.
  std::vector<std::string> log;
};

// Every word of the range shows in exactly one segment, in order: the reply's lines where
// they can be taken, the recognised words as plain lines where not.
TEST(ParseRefineChunkResponseTest, ReadsCleansSalvagesAndTimesTheLines) {
  const ReplyCase cases[] = {
      {"FencedWithTrailingComma",
       "```json\n[{\"word_start\": 0, \"word_end\": 1, \"text\": \" Hello, world. \"},]\n```",
       {0, 1},
       {{0.0, 0.9, "Hello, world."}},
       1,
       1,
       {}},
      {"ProseAroundTheFenceIsDropped",
       "Here is the result:\n```json\n[{\"word_start\": 2, \"word_end\": 4, \"text\": \"This is fine.\"}]\n```\nDone.",
       {2, 4},
       {{1.2, 2.6, "This is fine."}},
       4,
       1,
       {}},
      {"OutOfRangeAndReversedAreDroppedAndTheirWordsFilled",
       R"([{"word_start": 0, "word_end": 5, "text": "past the end"}, {"word_start": 3, "word_end": 2, "text": "reversed"},)"
       R"( {"word_start": 4, "word_end": 4, "text": "Fine."}])",
       {0, 4},
       {{0.0, 1.8, "Hello world this is"}, {1.8, 2.6, "Fine."}},
       4,
       1,
       {}},
      {"BlankTextKeepsItsWordsAsAnEmptyLine",
       R"([{"word_start": 0, "word_end": 0, "text": "   "}, {"word_start": 1, "word_end": 4, "text": "World, fine."}])",
       {0, 4},
       {{0.0, 0.4, ""}, {0.4, 2.6, "World, fine."}},
       4,
       2,
       {}},
      {"NoUsableLineGivesTheRangeUnrefined",
       R"([{"word_start": 7, "word_end": 9, "text": "x"}])",
       {0, 4},
       {{0.0, 2.6, "Hello world this is fine"}},
       std::nullopt,
       0,
       {}},
      {"OtherMembersAreIgnored",
       R"([{"word_start": 0, "word_end": 4, "text": "All.", "speaker": "A"}])",
       {0, 4},
       {{0.0, 2.6, "All."}},
       4,
       1,
       {}},
      {"CutOffInsideTheThirdItemKeepsTheTailWords",
       R"([{"word_start": 0, "word_end": 1, "text": "Hello world."}, {"word_start": 2, "word_end": 3, "text": "This is"},)"
       R"( {"word_start": 4, "word_e)",
       {0, 4},
       {{0.0, 0.9, "Hello world."}, {1.2, 1.8, "This is"}, {1.8, 2.6, "fine"}},
       3,
       2,
       {"WARN JSON parse error: EOF while parsing a string at line 1 column 138, attempting fix...",
        "DEBUG [Sub:Refine] JSON fix succeeded, continuing with 2 segments",
        "WARN Chunk truncated: expected word_end=4, actual=3"}},
      {"SkippedIndicesAreFilled",
       R"([{"word_start": 0, "word_end": 0, "text": "Hello."}, {"word_start": 3, "word_end": 4, "text": "is fine."}])",
       {0, 4},
       {{0.0, 0.4, "Hello."}, {0.4, 1.5, "world this"}, {1.5, 2.6, "is fine."}},
       4,
       2,
       {}},
      {"OverlappingLineIsDropped",
       R"([{"word_start": 0, "word_end": 2, "text": "Hello world, this"},)"
       R"( {"word_start": 1, "word_end": 3, "text": "world, this is"}, {"word_start": 3, "word_end": 4, "text": "is fine"}])",
       {0, 4},
       {{0.0, 1.5, "Hello world, this"}, {1.5, 2.6, "is fine"}},
       4,
       2,
       {}},
      {"LineGoingBackIsDropped",
       R"([{"word_start": 3, "word_end": 4, "text": "is fine"}, {"word_start": 0, "word_end": 2, "text": "Hi"}])",
       {0, 4},
       {{0.0, 1.5, "Hello world this"}, {1.5, 2.6, "is fine"}},
       4,
       1,
       {}},
      {"LinesOutsideTheChunkRangeAreDropped",
       R"([{"word_start": 0, "word_end": 1, "text": "before"}, {"word_start": 1, "word_end": 2, "text": "across"},)"
       R"( {"word_start": 3, "word_end": 3, "text": "Is"}, {"word_start": 3, "word_end": 4, "text": "after"}])",
       {2, 3},
       {{1.2, 1.5, "this"}, {1.5, 1.8, "Is"}},
       3,
       1,
       {}},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a case that expects no log lines would see those of the case before it.
    LogCapture::instance().clear();
    const auto parsed = parse_refine_chunk_response(c.reply, kWords, c.range);
    // A failed ASSERT leaves the whole test, so the later cases do not run. It has to come first
    // because the checks below dereference the result.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->segments, c.segments);
    EXPECT_EQ(parsed->last_word_end, c.last_word_end);
    EXPECT_EQ(parsed->accepted, c.accepted);
    EXPECT_EQ(log(), c.log);
  }
}

// Only the two ends of the error are compared, which leaves the middle of a long quoted reply
// unpinned.
struct FailureCase {
  const char* name;
  std::string reply;
  std::string error_start;
  std::string error_end;
};

// The wording tells two failures apart: "parse and fix" when the salvage finds nothing to try, and
// "even after fix" when it produces a candidate that still cannot be read.
TEST(ParseRefineChunkResponseTest, FailuresNameTheReaderErrorAndQuoteTheCleanedReply) {
  // In UTF-8 the three leading characters take 9 bytes, so a quote of 500 bytes has room for 491
  // of the 497 x's. That is the count the last case expects at the end of the error.
  const std::string long_prose = "注意：" + std::string(497, 'x') + "无法完成";
  const FailureCase cases[] = {
      {"EmptyArray", "[]", "Empty segments array", ""},
      {"NoArrayAtAll", "I cannot help with that.",
       "Failed to parse and fix JSON: expected value at line 1 column 1. Response: ", "I cannot help with that."},
      // The tag stays with an upper-case fence, and the salvage finds nothing to parse.
      {"UpperCaseFenceTag", "```JSON\n[{\"word_start\": 0, \"word_end\": 0, \"text\": \"a\"}]\n```",
       "Failed to parse and fix JSON: expected value at line 1 column 1. Response: JSON\n[", ""},
      // A negative index makes the whole reply unreadable, also after the salvage.
      {"NegativeIndex", R"([{"word_start": -1, "word_end": 0, "text": "a"}]]")",
       "Failed to parse even after fix: invalid value: integer `-1`, expected usize at line 1 column 17. Original: [",
       ""},
      // The quoted reply stops at 500 bytes, before a character that would cross them.
      {"LongReplyQuotedByItsStart", long_prose,
       "Failed to parse and fix JSON: expected value at line 1 column 1. Response: 注意：",
       "：" + std::string(491, 'x')},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parse_refine_chunk_response(c.reply, kWords, WordRange{0, 4});
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().starts_with(c.error_start)) << parsed.error();
    EXPECT_TRUE(parsed.error().ends_with(c.error_end)) << parsed.error();
  }
}

// The streamed answer's text: a cut-off answer salvaged first, a whole JSON answer as it
// is, anything else salvaged when it can be and else passed on with a warning.
TEST(ChooseStreamedReplyTextTest, SalvagesCutOffOrNonJsonAnswersOnce) {
  using streaming_gemini::GeminiFinishReason;
  // The text breaks off inside a key of the second object, so the salvage can keep only the first
  // item and close the array after it, which gives the value of kept.
  const std::string cut = R"([{"word_start": 0, "word_end": 1, "text": "a"}, {"word_start": 2, "wo)";
  const std::string kept = R"([{"word_start": 0, "word_end": 1, "text": "a"}])";
  // The logged length is that of the text as it arrived, not of the repaired text.
  const std::string repair =
      "WARN [Sub:Refine] Streaming response hit MAX_TOKENS (length: " + std::to_string(cut.size()) +
      "), attempting JSON repair";
  // One answer with the text to be chosen for it. max_tokens marks the answer as cut off, and
  // warn_as_is decides whether passing on unreadable text is logged.
  struct Case {
    const char* name;
    std::string text;
    bool max_tokens;
    bool warn_as_is;
    std::string chosen;
    std::vector<std::string> log;
  };
  // The same cut text is salvaged with and without the cut-off mark, but only the marked one logs
  // the repair. For {"a": 1} the salvage finds no array, yet the text is valid JSON as it stands,
  // so the second warning does not follow.
  const Case cases[] = {
      {"CutOffIsSalvaged", cut, true, true, kept, {repair}},
      {"CutOffJsonWithNoArrayIsKept",
       R"({"a": 1})",
       true,
       true,
       R"({"a": 1})",
       {"WARN [Sub:Refine] Streaming response hit MAX_TOKENS (length: 8), attempting JSON repair"}},
      {"CutOffProseIsPassedOn",
       "no json here",
       true,
       true,
       "no json here",
       {"WARN [Sub:Refine] Streaming response hit MAX_TOKENS (length: 12), attempting JSON repair",
        "WARN [Sub:Refine] Streaming response JSON invalid (length: 12), returning as-is"}},
      {"WholeJsonIsKeptAsItIs", "[[1]]", false, true, "[[1]]", {}},
      {"NonJsonIsSalvaged", cut, false, true, kept, {}},
      {"ProseIsPassedOn",
       "no json here",
       false,
       true,
       "no json here",
       {"WARN [Sub:Refine] Streaming response JSON invalid (length: 12), returning as-is"}},
      {"ProseIsPassedOnQuietly", "no json here", false, false, "no json here", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::instance().clear();
    streaming_gemini::GeminiStreamReply reply{.text = c.text};
    // Set only for the cut-off cases; the others leave the finish reason at its default.
    if (c.max_tokens) reply.finish_reason = GeminiFinishReason::from_text("MAX_TOKENS");
    EXPECT_EQ(choose_streamed_reply_text(reply, c.warn_as_is), c.chosen);
    EXPECT_EQ(log(), c.log);
  }
}

// The position in the warning shows how far the reader came. In "no json" the n could begin null
// and the o breaks it, hence column 2, while the prose starting with "I" above already fails at
// column 1.
TEST(ParseRefineChunkResponseTest, AnUnfixableReplyLogsWhyItGaveUp) {
  LogCapture::instance().clear();
  ASSERT_FALSE(parse_refine_chunk_response("no json", kWords, WordRange{0, 4}));
  EXPECT_EQ(log(),
            (std::vector<std::string>{"WARN JSON parse error: expected ident at line 1 column 2, attempting fix...",
                                      "ERROR JSON fix not possible, no valid JSON structure found"}));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine
