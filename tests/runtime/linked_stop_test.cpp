// Stop requests carried into a source of one's own: from every linked token, from one
// that was stopped before the link, and only for as long as a short-lived link lives.
#include "runtime/linked_stop.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vexorant::runtime {
namespace {

TEST(LinkedStop, StopsWhenAnyLinkedTokenStopsAndStopsNoneOfThem) {
  for (int stopped = 0; stopped < 2; ++stopped) {
    SCOPED_TRACE(stopped);
    std::stop_source caller;
    std::stop_source sibling;
    LinkedStop linked{caller.get_token(), sibling.get_token()};
    const std::stop_token token = linked.get_token();
    EXPECT_FALSE(token.stop_requested());
    (stopped == 0 ? caller : sibling).request_stop();
    EXPECT_TRUE(token.stop_requested());
    EXPECT_TRUE(linked.stop_requested());
    EXPECT_FALSE((stopped == 0 ? sibling : caller).stop_requested());
  }
}

TEST(LinkedStop, ARequestOfItsOwnOrAnEarlierStopOfALinkCounts) {
  std::stop_source caller;
  LinkedStop own{caller.get_token()};
  own.request_stop();
  EXPECT_TRUE(own.stop_requested());
  EXPECT_FALSE(caller.stop_requested());

  caller.request_stop();
  LinkedStop late;
  EXPECT_FALSE(late.stop_requested());
  late.link(caller.get_token());
  EXPECT_TRUE(late.stop_requested());
}

TEST(StopForward, CarriesStopsOnlyWhileItLives) {
  LinkedStop target;
  std::stop_source ended;
  std::stop_source later;
  std::optional<StopForward> forward(std::in_place, later.get_token(), target.source());
  forward.reset();
  later.request_stop();
  EXPECT_FALSE(target.stop_requested());

  const StopForward live(ended.get_token(), target.source());
  ended.request_stop();
  EXPECT_TRUE(target.stop_requested());
}

}  // namespace
}  // namespace vexorant::runtime
