// The check of a transcript reply and the clean-up of one that passed.
#include "commands/video_transcript/transcript_validation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::commands::video_transcript {
namespace {

// Decides whether a model's reply reads as prose or still as subtitles, then checks how an
// accepted reply is tidied into paragraphs. The verdict cases sit on both sides of each limit,
// using generated texts with an exact number of lines, line length and blank lines. The last test
// covers the pattern that recognises a line holding nothing but a time.
std::string repeat_lines(const std::string& line, int count, const std::string& separator = "\n") {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? separator : "") + line;
  return text;
}

// 81 lines of 40 characters, with `blanks` blank lines spread among them.
std::string long_lines_with_blanks(int blanks) {
  // At 40 characters no line counts as short, so these texts test the number of lines and blanks
  // alone.
  const std::string line(40, 'x');
  std::string text;
  for (int i = 0; i < 81; ++i) {
    text += line + "\n";
    if (i % 20 == 10 && blanks > 0) {
      text += "\n";
      --blanks;
    }
  }
  return text;
}

// A reply with up to 40 non-empty lines passes, however short they are. With 41 lines, 23 short
// ones are 56.1 % and fail, while 22 are 53.7 % and pass. Length is counted in characters: the
// Chinese line is over 32 bytes but still short. With 81 long lines, two blank lines are too few
// and three are enough.
TEST(ValidateTranscriptTest, Verdicts) {
  const std::string cue_like = "output still looks like subtitle cues (41 non-empty lines)";
  const struct {
    const char* name;
    std::string reply;
    std::string error;  // empty: passes
  } cases[] = {
      {"Paragraphs", "First paragraph here.\n\nSecond one.", ""},
      {"OnlyBreaks", "\n\n", "empty output"},
      {"OnlyWhiteSpace", " \u3000\r\n\t", "empty output"},
      {"CueTimeLine", "Text\n00:00:01,000 --> 00:00:02,000\nMore", "output contains subtitle timestamps"},
      {"ArrowAnywhere", "a --> b", "output contains subtitle timestamps"},
      {"BareTimeLineWithSpaces", "Intro\n  01:02.345  \nOutro", "output contains subtitle timestamps"},
      {"HourTime", "01:02:03.45", "output contains subtitle timestamps"},
      {"ShortTime", "Text\r\n12:34.567\r\nEnd", "output contains subtitle timestamps"},
      {"FullWidthDigitsAreDigits", "x\n１２:３４,５６７\ny", "output contains subtitle timestamps"},
      {"TimeInsideSentencePasses", "We met at 12:34.567 sharp.", ""},
      {"ThreeDigitMinutesPass", "123:45,678", ""},
      {"FortyShortLinesPass", repeat_lines("word", 40), ""},
      {"FortyOneShortLinesFail", repeat_lines("word", 41), cue_like},
      // 32 characters is short; the 55 % share is exceeded by 23 of 41.
      {"ShortShareOverLimit", repeat_lines(std::string(32, 'a'), 23) + "\n" + repeat_lines(std::string(33, 'b'), 18),
       cue_like},
      {"ShortShareWithinLimit", repeat_lines(std::string(32, 'a'), 22) + "\n" + repeat_lines(std::string(33, 'b'), 19),
       ""},
      {"ShortCountsCharactersNotBytes", repeat_lines("汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字汉字", 41), cue_like},
      {"ManyLongLinesTwoBlanks", long_lines_with_blanks(2),
       "output still looks like subtitle cues (81 non-empty lines)"},
      {"ManyLongLinesThreeBlanks", long_lines_with_blanks(3), ""},
  };
  for (const auto& c : cases) {
    const auto verdict = validate_transcript_output(c.reply);
    if (c.error.empty()) {
      // The streamed verdict.error() is evaluated only when the check fails, which matters because
      // reading the error of a passed verdict is undefined.
      EXPECT_TRUE(verdict.has_value()) << c.name << ": " << verdict.error();
    } else {
      ASSERT_FALSE(verdict.has_value()) << c.name;
      EXPECT_EQ(verdict.error(), c.error) << c.name;
    }
  }
}

// Lines within a paragraph are joined by the cue spacing rule, so "你好\n世界" gets no space and
// "(x\n)" closes up to "(x)". Runs of blank lines shrink to one, and those at either end
// disappear.
TEST(CleanTranscriptTest, ParagraphsSeparatedByOneBlankLine) {
  const struct {
    std::string reply;
    std::string expected;
  } cases[] = {
      {"  a  b \n c\n\n\n d \n", "a b c\n\nd"},
      {"你好\n世界", "你好世界"},
      {"\r\n\r\nOne.\r\nTwo.\r\n\r\nThree (x\n)\n\n", "One. Two.\n\nThree (x)"},
      {"single", "single"},
      {"\u3000lead\u00a0and  trail\u2003", "lead and trail"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_transcript_text(c.reply), c.expected) << c.reply;
}

// Equal addresses prove that every call returns the same object. The time has to fill its line and
// needs at least two digits after the separator, so "00:12.34" matches and "00:12,3" does not. The
// byte \xff is not valid UTF-8, and a search in such text must report no match.
TEST(TimestampPatternTest, IsBuiltOnceAndMatchesLinesOnly) {
  EXPECT_EQ(&transcript_timestamp_line_regex(), &transcript_timestamp_line_regex());
  EXPECT_TRUE(transcript_timestamp_line_regex().search("a\n00:12,345\nb"));
  EXPECT_TRUE(transcript_timestamp_line_regex().search("00:12.34"));
  EXPECT_FALSE(transcript_timestamp_line_regex().search("00:12,3"));
  EXPECT_FALSE(transcript_timestamp_line_regex().search("at 00:12,345"));
  EXPECT_FALSE(transcript_timestamp_line_regex().search("\xff 00:12,345"));
}

}  // namespace
}  // namespace vexorant::commands::video_transcript
