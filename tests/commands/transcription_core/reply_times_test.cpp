// Settling a speech reply's times: each bad time's rule, the stable order by start, and
// the reply's lists that are absent or empty left as they are.
#include "commands/transcription_core/reply_times.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vexorant::commands::transcription_core {
namespace {

using model::WhisperSegment;
using model::WhisperVerboseJson;
using model::WhisperWord;

// Runs settle_reply_times on replies built by hand and checks its two results: the lists it
// rewrites inside the reply, and the count it returns. The first test takes a table of word lists,
// each with the length of audio heard; the second covers segments, an empty list and absent lists.
// Expected lists hold no NaN, since NaN compares unequal even to itself.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One reply's words, the list they must become, and the count that must be returned. The fields
// are filled by position, so their order matters to the table below.
struct Case {
  std::string name;
  // Upper limit for both times, in seconds. NaN or a negative length means no limit, while 0 is a
  // real limit that pulls 0.5 to 1.0 down to 0.0 to 0.0.
  double heard;
  std::vector<WhisperWord> words;
  std::vector<WhisperWord> settled;
  // Counts items, not times: a word with both ends out of range adds 1, a dropped word adds 1, and
  // a word that only changes place adds nothing.
  std::size_t mended;
};

TEST(SettleReplyTimes, EachBadTimeHasItsRuleAndTheWordsEndInOrder) {
  const double heard = 3.0;
  // Times are settled before the sort, and the negative row depends on it: starts -0.4 and -2.0
  // both become 0.0, so "n" stays ahead of "m", where sorting the raw starts would put "m" first.
  const Case cases[] = {
      {"good times stay", heard, {{0.0, 0.5, "a"}, {0.5, 3.0, "b"}}, {{0.0, 0.5, "a"}, {0.5, 3.0, "b"}}, 0},
      {"reversed: the end is raised to the start", heard, {{1.7, 0.6, "r"}}, {{1.7, 1.7, "r"}}, 1},
      {"negative: 0", heard, {{-0.4, 0.3, "n"}, {-2.0, -1.0, "m"}}, {{0.0, 0.3, "n"}, {0.0, 0.0, "m"}}, 2},
      {"past the audio: its end",
       heard,
       {{2.5, 1e16, "h"}, {1e16, 1e16 + 4.0, "g"}},
       {{2.5, 3.0, "h"}, {3.0, 3.0, "g"}},
       2},
      {"the largest finite numbers", heard, {{-1.7e308, 1.7e308, "x"}}, {{0.0, 3.0, "x"}}, 1},
      {"infinities are out of range too", heard, {{-kInfinity, kInfinity, "i"}}, {{0.0, 3.0, "i"}}, 1},
      {"NaN takes the other time", heard, {{kNaN, 1.2, "s"}, {2.0, kNaN, "e"}}, {{1.2, 1.2, "s"}, {2.0, 2.0, "e"}}, 2},
      {"no time known: dropped",
       heard,
       {{0.1, 0.2, "a"}, {kNaN, kNaN, "lost"}, {0.3, 0.4, "b"}},
       {{0.1, 0.2, "a"}, {0.3, 0.4, "b"}},
       1},
      {"out of order: by start, equal starts in their order",
       heard,
       {{2.0, 2.5, "c"}, {0.5, 0.9, "a"}, {1.0, 1.4, "b1"}, {1.0, 1.2, "b2"}},
       {{0.5, 0.9, "a"}, {1.0, 1.4, "b1"}, {1.0, 1.2, "b2"}, {2.0, 2.5, "c"}},
       0},
      {"settled first, then ordered",
       heard,
       {{9.0, 9.5, "late"}, {2.9, 2.95, "edge"}, {-1.0, 0.2, "early"}},
       {{0.0, 0.2, "early"}, {2.9, 2.95, "edge"}, {3.0, 3.0, "late"}},
       2},
      {"an unknown length sets no upper limit",
       kNaN,
       {{1e16, 2e16, "h"}, {-1.0, 1.0, "n"}},
       {{0.0, 1.0, "n"}, {1e16, 2e16, "h"}},
       1},
      {"a negative length sets no upper limit", -1.0, {{5.0, 4.0, "r"}}, {{5.0, 5.0, "r"}}, 1},
      {"an empty chunk holds everything at 0", 0.0, {{0.5, 1.0, "z"}}, {{0.0, 0.0, "z"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the word list is present, so the last check of the loop shows that no segment list is
    // made from it.
    WhisperVerboseJson reply{" text", std::nullopt, c.words, "en"};
    EXPECT_EQ(settle_reply_times(reply, c.heard), c.mended);
    ASSERT_TRUE(reply.words.has_value());
    EXPECT_EQ(*reply.words, c.settled);
    EXPECT_EQ(reply.text, " text");
    EXPECT_EQ(reply.segments, std::nullopt);
  }
}

TEST(SettleReplyTimes, SegmentsAreSettledLikeWords) {
  WhisperVerboseJson reply{
      std::nullopt, std::vector<WhisperSegment>{{1.5, 0.5, " second"}, {-3.0, 0.4, " first"}, {4e9, 5e9, " late"}},
      std::vector<WhisperWord>{}, std::nullopt};
  // With 2.0 s heard, 1.5 to 0.5 becomes 1.5 to 1.5, -3.0 to 0.4 becomes 0.0 to 0.4, and 4e9 to
  // 5e9 becomes 2.0 to 2.0. All three count, and the sort then moves " first" to the front.
  EXPECT_EQ(settle_reply_times(reply, 2.0), 3u);
  EXPECT_EQ(reply.segments,
            (std::vector<WhisperSegment>{{0.0, 0.4, " first"}, {1.5, 1.5, " second"}, {2.0, 2.0, " late"}}));
  // An empty list stays empty rather than absent.
  EXPECT_EQ(reply.words, std::vector<WhisperWord>{});

  WhisperVerboseJson text_only{" only text", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(settle_reply_times(text_only, 2.0), 0u);
  EXPECT_EQ(text_only, (WhisperVerboseJson{" only text", std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
