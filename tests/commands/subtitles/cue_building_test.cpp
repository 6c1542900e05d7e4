// Cue building from recognised segments and words: the alignment of segments with their
// words and its plausibility limits, the preference for segment times, the re-cutting of
// over-long cues, fragment merging, flash and echo removal, and the final ordering.
#include "commands/subtitles/cue_building.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "commands/subtitles/cue_phases.hpp"

namespace vexorant::commands::subtitles {
namespace {

using model::SubtitleSegment;
using model::WhisperSegment;
using model::WhisperWord;
using Cues = std::vector<SubtitleSegment>;

// Times are compared to a nanosecond, texts exactly.
void expect_cues(const Cues& actual, const Cues& expected, const std::string& name) {
  // Stops this helper, not the calling test, so the loops go on with their next case; it also
  // keeps the indexing below in range.
  ASSERT_EQ(actual.size(), expected.size()) << name;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].text, expected[i].text) << name << " #" << i;
    // Times such as 0.3 * 3 are not exact in binary, hence the tolerance. A NaN fails the check,
    // because no comparison with it is true.
    EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << name << " #" << i;
    EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9) << name << " #" << i;
  }
}

const language_utils::ScriptConverter& t2s() {
  // Built on first use and kept in the static pointer, so later calls share one converter.
  static const language_utils::ScriptConverter* converter = [] {
    auto built = language_utils::t2s_converter();
    EXPECT_TRUE(built.has_value()) << built.error();
    return built.value_or(nullptr);
  }();
  return *converter;
}

// Shared by two tests: the alignment rows hold the result of that one phase, the end-to-end rows
// that of the whole build. An empty list of segments or of words is a valid input.
struct Case {
  std::string name;
  std::vector<WhisperSegment> segments;
  std::vector<WhisperWord> words;
  Cues cues;
};

// A segment is matched by its key, which ignores case, punctuation and the difference between
// Chinese scripts, so "說話" meets "说" and "话". The first and last words of the matching run give
// the start and end. The search goes on after the last matched word, and a segment without a match
// leaves it where it was, as the "zzz" row shows.
TEST(CueAlignment, SegmentsTakeTheTimesOfTheWordsThatSpellThem) {
  // A run is refused if it looks implausible: with a word of 3.1 s, with 2 characters over 2.5 s
  // or 4 over 4.3 s, while 3 over 2.5 s and 5 over 4.5 s pass. The segment then keeps its own
  // times, and if another follows, its end is cut to the earliest of its own end, its last word's
  // end and the next start: min(6.0, 3.6, 4.5) = 3.6, min(6.0, 3.6, 3.0) = 3.0. With none
  // following, 6.0 stays. Starts are raised to the previous end, as 1.1 to 1.3.
  const Case cases[] = {
      {"empty key keeps its own times, raised to the previous end",
       {{0.0, 1.0, "Hello"}, {0.5, 2.0, "..."}, {2.0, 3.0, "world"}},
       {{0.1, 0.9, "Hello"}, {2.1, 2.9, "world"}},
       {{0.1, 0.9, "Hello"}, {0.9, 2.0, "..."}, {2.1, 2.9, "world"}}},
      {"search starts again at later words",
       {{0.0, 2.0, "hello world"}},
       {{0.0, 0.4, "noise"}, {0.5, 0.9, "Hello"}, {0.9, 1.3, "world!"}},
       {{0.5, 1.3, "hello world"}}},
      {"words with empty keys inside a run",
       {{0.0, 1.0, "Hello, world"}},
       {{0.0, 0.4, "Hello"}, {0.4, 0.45, ","}, {0.5, 0.9, "world"}},
       {{0.0, 0.9, "Hello, world"}}},
      {"a leading word with an empty key is not part of the run",
       {{3.5, 4.2, "Hello world"}},
       {{0.0, 3.5, "-"}, {3.5, 3.9, "Hello"}, {3.9, 4.2, "world"}},
       {{3.5, 4.2, "Hello world"}}},
      {"across scripts", {{0.0, 2.0, "說話"}}, {{0.5, 0.8, "说"}, {0.8, 1.1, "话"}}, {{0.5, 1.1, "說話"}}},
      {"no match keeps the segment's times",
       {{1.0, 2.0, "something else"}},
       {{1.2, 1.5, "entirely"}, {1.5, 1.8, "different"}},
       {{1.0, 2.0, "something else"}}},
      {"the cursor moves past matched words only",
       {{0.0, 0.5, "hi"}, {0.5, 0.8, "zzz"}, {1.0, 1.5, "hi"}},
       {{0.1, 0.3, "hi"}, {1.1, 1.3, "hi"}},
       {{0.1, 0.3, "hi"}, {0.5, 0.8, "zzz"}, {1.1, 1.3, "hi"}}},
      {"matched words past the next segment's start keep their times",
       {{0.0, 1.0, "one two"}, {1.0, 2.0, "three, four"}},
       {{0.0, 0.5, "one"}, {0.5, 1.3, "two"}, {1.1, 1.5, "three,"}, {1.5, 1.9, "four"}},
       {{0.0, 1.3, "one two"}, {1.3, 1.9, "three, four"}}},
      {"a word of 3 s: segment times, cut back to the last word's end",
       {{0.0, 6.0, "slow words"}, {4.5, 5.5, "next"}},
       {{0.0, 3.1, "slow"}, {3.1, 3.6, "words"}, {4.6, 5.0, "next"}},
       {{0.0, 3.6, "slow words"}, {4.6, 5.0, "next"}}},
      {"a word of 3 s: segment times, cut back to the next segment's start",
       {{0.0, 6.0, "slow words"}, {3.0, 5.5, "next"}},
       {{0.0, 3.1, "slow"}, {3.1, 3.6, "words"}, {4.6, 5.0, "next"}},
       {{0.0, 3.0, "slow words"}, {4.6, 5.0, "next"}}},
      {"a word of 3 s in the last segment: its own times",
       {{0.0, 6.0, "slow words"}},
       {{0.0, 3.1, "slow"}, {3.1, 3.6, "words"}},
       {{0.0, 6.0, "slow words"}}},
      {"a long word with an empty key inside the run",
       {{0.0, 4.0, "Hello world"}},
       {{0.0, 0.4, "Hello"}, {0.4, 3.3, ","}, {3.3, 3.6, "world"}},
       {{0.0, 4.0, "Hello world"}}},
      {"two characters over 2.5 s",
       {{10.0, 10.8, "你好"}},
       {{10.0, 10.3, "你"}, {12.2, 12.5, "好"}},
       {{10.0, 10.8, "你好"}}},
      {"three characters over 2.5 s",
       {{10.0, 10.8, "你好吗"}},
       {{10.0, 10.3, "你"}, {11.0, 11.3, "好"}, {12.2, 12.5, "吗"}},
       {{10.0, 12.5, "你好吗"}}},
      {"four characters over 4.3 s",
       {{0.0, 1.0, "你好世界"}},
       {{0.0, 0.1, "你"}, {1.0, 1.1, "好"}, {2.0, 2.1, "世"}, {4.2, 4.3, "界"}},
       {{0.0, 1.0, "你好世界"}}},
      {"five characters over 4.5 s",
       {{0.0, 2.0, "你好世界啊"}},
       {{0.0, 0.1, "你"}, {1.1, 1.2, "好"}, {2.2, 2.3, "世"}, {3.3, 3.4, "界"}, {4.4, 4.5, "啊"}},
       {{0.0, 4.5, "你好世界啊"}}},
      {"a word time that is not a number",
       {{1.0, 2.0, "hello"}},
       {{std::numeric_limits<double>::quiet_NaN(), 1.5, "hello"}},
       {{1.0, 2.0, "hello"}}},
      {"reversed word times",
       {{1.0, 2.0, "hello"}, {2.0, 3.0, "there"}},
       {{1.6, 1.4, "hello"}, {2.1, 2.5, "there"}},
       {{1.0, 1.4, "hello"}, {2.1, 2.5, "there"}}},
  };
  // Runs this phase alone: the last "slow words" segment ends at 6.0 here but at 3.6 in EndToEnd,
  // where re-cutting follows.
  for (const Case& c : cases) expect_cues(align_segments_to_words(c.segments, c.words, t2s()), c.cues, c.name);
}

TEST(CueTiming, PrefersSegmentTimesForSliversAndStretchedCues) {
  struct TimingCase {
    std::string name;
    SubtitleSegment cue;
    WhisperSegment segment;
    bool prefer;
  };
  // A sliver of 0.1 s gives way to a similar segment of 1 s but not to one of 0.5 s. A stretched
  // cue must pass the limit for its word or character count and also last 1.55 times the segment:
  // 3.5 s over 2.0 s is 1.75 and counts, 3.5 s over 3.0 s is 1.17 and does not. Three Latin words
  // at 4.5 s over 2.5 s stay, although the ratio is 1.8.
  const TimingCase cases[] = {
      {"sliver of a 1 s segment", {5.0, 5.1, "Hello"}, {5.0, 6.0, "Hello."}, true},
      {"sliver of a short segment", {5.0, 5.1, "Hello"}, {5.0, 5.5, "Hello"}, false},
      {"sliver with another text", {5.0, 5.1, "Hello"}, {5.0, 6.0, "Goodbye"}, false},
      {"zero-length cue", {5.0, 5.0, "Hello"}, {5.0, 6.0, "Hello"}, false},
      {"reversed segment", {5.0, 5.1, "Hello"}, {6.0, 5.0, "Hello"}, false},
      {"blank text", {5.0, 5.1, " "}, {5.0, 6.0, " "}, false},
      {"one Latin word stretched past 3.2 s", {0.0, 3.5, "Hello"}, {0.0, 2.0, "Hello"}, true},
      {"not 1.55 times the segment", {0.0, 3.5, "Hello"}, {0.0, 3.0, "Hello"}, false},
      {"two Latin words at 4 s", {0.0, 4.0, "Hello there"}, {0.0, 2.0, "Hello there"}, false},
      {"two Latin words past 4.4 s", {0.0, 4.5, "Hello there"}, {0.0, 2.5, "Hello there"}, true},
      {"three Latin words past 4.4 s", {0.0, 4.5, "Hello out there"}, {0.0, 2.5, "Hello out there"}, false},
      {"one CJK character past 2.4 s", {0.0, 2.5, "好"}, {0.0, 1.5, "好"}, true},
      {"two CJK characters past 3.4 s", {0.0, 3.5, "你好"}, {0.0, 2.0, "你好"}, true},
      {"two CJK characters at 3 s", {0.0, 3.0, "你好"}, {0.0, 1.0, "你好"}, false},
      {"similar across scripts", {0.0, 0.1, "說話"}, {0.0, 1.0, "说话"}, true},
  };
  for (const TimingCase& c : cases) {
    const auto prefer = prefer_segment_timing(c.cue, c.segment);
    // There are two levels here: has_value() says that the question could be answered, and *prefer
    // is the answer. A false answer is still a success.
    ASSERT_TRUE(prefer.has_value()) << prefer.error();
    EXPECT_EQ(*prefer, c.prefer) << c.name;
  }
}

TEST(CueRecut, OverLongCuesBecomeLinesOfTheirWords) {
  // Ten words, 70 characters: lines of at most 26 width units.
  const std::vector<std::string> texts{"alphabet", "bravados", "charlies", "deltaics", "echoings",
                                       "foxtrots", "golfings", "hotelier", "indiaxyz", "julietta"};
  std::vector<WhisperWord> words;
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Word i runs from 0.3 * i to 0.3 * (i + 1) without gaps, so the end of one line is also the
    // start of the next.
    words.push_back({0.3 * static_cast<double>(i), 0.3 * static_cast<double>(i + 1), texts[i]});
    joined += (i > 0 ? " " : "") + texts[i];
  }
  // The cue must be over-long for the test to mean anything: ten words of 8 letters and 9 spaces
  // make 89 characters.
  ASSERT_GT(joined.size(), 58u);
  const Cues cut = recut_long_cues({{0.0, 3.0, joined}}, words);
  // The cut falls between two words, so its time comes from them: the sixth word ends at 6 * 0.3 =
  // 1.8.
  expect_cues(cut,
              {{0.0, 1.8, "alphabet bravados charlies deltaics echoings foxtrots"},
               {1.8, 3.0, "golfings hotelier indiaxyz julietta"}},
              "ten words");

  // A cue over one word only stays whole, however long.
  const Cues single{{0.0, 9.0, "Supercalifragilisticexpialidocious, and a very long text around it"}};
  // Neither text nor times change: the cue keeps 0.0 to 9.0 although its word runs from 1.0 to
  // 8.0.
  expect_cues(recut_long_cues(single, {{1.0, 8.0, "Supercalifragilisticexpialidocious"}}), single, "one word");
  // A cue within the limits stays whole even with many words inside.
  const Cues fine{{0.0, 3.0, "alphabet bravados"}};
  expect_cues(recut_long_cues(fine, words), fine, "within limits");
}

TEST(CueFlashes, DropsFlashesAndEchoesNextToTheirNeighbours) {
  struct FlashCase {
    std::string name;
    Cues input;
    Cues output;
  };
  // A flash of 0.02 s goes whatever its text, a cue of 0.1 s only if a neighbour repeats its text;
  // both need that neighbour close by. The overlap rows use binary fractions, so no rounding blurs
  // the limit: 1/64 s of overlap is still near, 1/32 s is not. In the row about the last one kept,
  // "b" goes because "c" starts 0.08 s later; "c" is then measured against "a", which ended 0.5 s
  // before, and stays.
  const FlashCase cases[] = {
      {"flash right after a cue", {{0.0, 1.0, "first"}, {1.0, 1.02, "x"}}, {{0.0, 1.0, "first"}}},
      {"echo of the cue before", {{0.0, 1.0, "first"}, {1.0, 1.1, "First!"}}, {{0.0, 1.0, "first"}}},
      {"short cue with new text",
       {{0.0, 1.0, "first"}, {1.0, 1.1, "novel"}},
       {{0.0, 1.0, "first"}, {1.0, 1.1, "novel"}}},
      {"flash far from everything",
       {{0.0, 1.0, "a"}, {2.0, 2.02, "b"}, {3.0, 4.0, "c"}},
       {{0.0, 1.0, "a"}, {2.0, 2.02, "b"}, {3.0, 4.0, "c"}}},
      {"flash before a cue", {{0.0, 0.02, "b"}, {0.1, 1.0, "c"}}, {{0.1, 1.0, "c"}}},
      {"echo of the cue after", {{0.0, 0.1, "again"}, {0.2, 1.0, "again and again"}}, {{0.2, 1.0, "again and again"}}},
      {"slight overlap is near", {{0.0, 1.0, "a"}, {0.984375, 1.0, "b"}}, {{0.0, 1.0, "a"}}},
      {"larger overlap is not",
       {{0.0, 1.0, "a"}, {0.96875, 0.984375, "b"}},
       {{0.0, 1.0, "a"}, {0.96875, 0.984375, "b"}}},
      {"the previous cue is the last one kept",
       {{0.0, 1.0, "a"}, {1.4, 1.42, "b"}, {1.5, 1.52, "c"}},
       {{0.0, 1.0, "a"}, {1.5, 1.52, "c"}}},
      {"longer than 0.12 s stays",
       {{0.0, 1.0, "first"}, {1.0, 1.125, "first"}},
       {{0.0, 1.0, "first"}, {1.0, 1.125, "first"}}},
  };
  for (const FlashCase& c : cases) {
    const auto out = drop_flash_duplicates(c.input);
    ASSERT_TRUE(out.has_value()) << out.error();
    expect_cues(*out, c.output, c.name);
  }
}

TEST(CueBuilding, EndToEnd) {
  std::vector<WhisperWord> thirteen;
  std::string thirteen_text;
  // Thirteen words of 0.3 s end at 3.9. The re-cut row breaks after the tenth, at 10 * 0.3 = 3.0.
  for (int i = 0; i < 13; ++i) {
    thirteen.push_back({0.3 * i, 0.3 * (i + 1), "ab"});
    thirteen_text += i > 0 ? " ab" : "ab";
  }
  // Seven words over 7 s are split by their share of the characters, not at a word's time: "one
  // two" and its space are 8 of 33, so the cut falls at about 1.70 s and not at 2.0. The "hi" of
  // 0.02 s stays when there are only words, while "flash!" of the same length goes when there are
  // segments. A Latin fragment joins across 0.05 s but not 0.2 s, a CJK one across 0.15 s. The
  // overlap row is sorted first; then the start at 2.0 is raised to 2.5.
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"words only: lines without merging or flash removal",
       {},
       {{0.0, 0.4, "Hello"}, {0.4, 0.8, "world."}, {0.85, 0.87, "hi"}},
       {{0.0, 0.8, "Hello world."}, {0.85, 0.87, "hi"}}},
      {"words only: long lines are split",
       {},
       {{0, 1, "one"}, {1, 2, "two"}, {2, 3, "three"}, {3, 4, "four"}, {4, 5, "five"}, {5, 6, "six"}, {6, 7, "seven"}},
       {{0.0, 7.0 * 8 / 33, "one two"}, {7.0 * 8 / 33, 7.0, "three four five six seven"}}},
      {"segments only: fragments merge, flashes go, negative start moves to 0",
       {{-0.5, 1.0, " Hello there "}, {1.05, 1.3, "ok"}, {1.3, 1.32, "flash!"}, {3.0, 4.0, "   "}},
       {},
       {{0.0, 1.3, "Hello there ok"}}},
      {"Latin fragment 0.05 s after a cue joins it with a space",
       {{0.0, 1.0, "See you"}, {1.05, 1.2, "ok"}},
       {{0.0, 0.4, "See"}, {0.4, 1.0, "you"}, {1.05, 1.2, "ok"}},
       {{0.0, 1.2, "See you ok"}}},
      {"Latin fragment 0.2 s after a cue stays apart",
       {{0.0, 1.0, "See you"}, {1.2, 1.35, "ok"}},
       {{0.0, 0.4, "See"}, {0.4, 1.0, "you"}, {1.2, 1.35, "ok"}},
       {{0.0, 1.0, "See you"}, {1.2, 1.35, "ok"}}},
      {"CJK fragment 0.15 s after a cue joins it without a space",
       {{0.0, 1.0, "你今天来"}, {1.15, 1.4, "吗"}},
       {{0.0, 0.25, "你"}, {0.25, 0.5, "今"}, {0.5, 0.75, "天"}, {0.75, 1.0, "来"}, {1.15, 1.4, "吗"}},
       {{0.0, 1.4, "你今天来吗"}}},
      {"CJK cue starting with a particle is a fragment",
       {{0.0, 1.0, "我们走"}, {1.1, 1.6, "吧，快点"}},
       {},
       {{0.0, 1.6, "我们走吧，快点"}}},
      {"CJK cue of new words stays apart",
       {{0.0, 1.0, "我们走"}, {1.1, 1.6, "快点出发"}},
       {},
       {{0.0, 1.0, "我们走"}, {1.1, 1.6, "快点出发"}}},
      {"sliver under a similar segment takes the segment's times",
       {{5.0, 6.0, "Hello"}},
       {{5.0, 5.1, "Hello"}},
       {{5.0, 6.0, "Hello"}}},
      {"over-long cue is re-cut",
       {{0.0, 3.9, thirteen_text}},
       thirteen,
       {{0.0, 3.0, "ab ab ab ab ab ab ab ab ab ab"}, {3.0, 3.9, "ab ab ab"}}},
      // Its own 6 s make it over-long: re-cut by its words, the short second line is
      // merged back, and the cue ends with its words.
      {"a word of 3 s in the last segment",
       {{0.0, 6.0, "slow words"}},
       {{0.0, 3.1, "slow"}, {3.1, 3.6, "words"}},
       {{0.0, 3.6, "slow words"}}},
      {"a long segment without words inside is split by time",
       {{0.0, 6.0, "slow words"}},
       {{7.0, 7.5, "unrelated"}},
       {{0.0, 3.0, "slow"}, {3.0, 6.0, "words"}}},
      {"overlaps are removed in order",
       {{2.0, 3.0, "second cue here"}, {0.0, 2.5, "first cue here"}},
       {},
       {{0.0, 2.5, "first cue here"}, {2.5, 3.0, "second cue here"}}},
  };
  for (const Case& c : cases) {
    // Takes no converter, unlike align_segments_to_words, and reports failure through its result,
    // which is checked before the cues are read.
    const auto cues = build_subtitle_cues(c.segments, c.words);
    ASSERT_TRUE(cues.has_value()) << cues.error();
    expect_cues(*cues, c.cues, c.name);
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitles
