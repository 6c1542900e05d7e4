// Coarse segments of words: pauses, span and the byte limit.
#include "commands/segmentation/coarse_segments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexorant::commands::segmentation {
namespace {

using model::SubtitleSegment;
using model::WhisperWord;

// Runs group_words_into_segments over a table of word lists and compares whole segments, times as
// well as texts. The pause and span limits each get one case on the limit, which still joins, and
// one past it, which splits. A segment takes its start from its first word and its end from its
// last.
TEST(CoarseSegments, ClosesAtPausesSpanAndBytes) {
  const std::string forty(40, 'x');
  const std::string forty_one(41, 'y');
  struct Case {
    std::string name;
    std::vector<WhisperWord> words;
    std::vector<SubtitleSegment> segments;
  };
  // The byte limit looks at the text gathered so far, without the next word: 40 + 40 = 80 still
  // admits "z" and ends at 81 bytes, while 40 + 41 = 81 sends "z" to a new segment.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"texts are concatenated as they are", {{0.0, 0.4, "Hi"}, {0.4, 0.8, "there"}}, {{0.0, 0.8, "Hithere"}}},
      {"own spacing stays", {{0.0, 0.4, " Hi"}, {0.4, 0.8, " there "}}, {{0.0, 0.8, " Hi there "}}},
      {"pause of exactly 0.5 s", {{0.0, 1.0, "a"}, {1.5, 2.0, "b"}}, {{0.0, 2.0, "ab"}}},
      {"pause over 0.5 s", {{0.0, 1.0, "a"}, {1.75, 2.0, "b"}}, {{0.0, 1.0, "a"}, {1.75, 2.0, "b"}}},
      {"span of exactly 8 s", {{0.0, 4.0, "a"}, {4.0, 8.0, "b"}}, {{0.0, 8.0, "ab"}}},
      {"span over 8 s", {{0.0, 4.0, "a"}, {4.0, 8.5, "b"}}, {{0.0, 4.0, "a"}, {4.0, 8.5, "b"}}},
      {"80 bytes take one more word",
       {{0.0, 0.1, forty}, {0.1, 0.2, forty}, {0.2, 0.3, "z"}},
       {{0.0, 0.3, forty + forty + "z"}}},
      {"81 bytes close the segment",
       {{0.0, 0.1, forty}, {0.1, 0.2, forty_one}, {0.2, 0.3, "z"}, {0.3, 0.4, "w"}},
       {{0.0, 0.2, forty + forty_one}, {0.2, 0.4, "zw"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_words_into_segments(c.words), c.segments) << c.name;
  }
}

}  // namespace
}  // namespace vexorant::commands::segmentation
