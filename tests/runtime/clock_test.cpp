// Manual and real clocks and sleepers.
#include "runtime/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/eventually.hpp"

namespace vexorant::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, AdvanceMovesSteadyAndSystemTimeTogether) {
  ManualClock clock;
  // Both readings are baselines: the test compares differences only and does not depend on where a
  // default clock starts.
  const auto steady = clock.steady_now();
  const auto system = clock.system_now();
  clock.advance(90s);
  EXPECT_EQ(clock.steady_now() - steady, 90s);
  EXPECT_EQ(clock.system_now() - system, 90s);
}

TEST(UnixNowTest, RoundsDownToWholeSeconds) {
  // The negative case tells the two roundings apart: -1500 ms is -1.5 s, which gives -2 rounded
  // down but -1 when truncated.
  const std::pair<SystemTime::duration, std::int64_t> cases[] = {
      {1'700'000'000'900ms, 1'700'000'000}, {0ms, 0}, {-1'500ms, -2},  // down, not toward zero
  };
  for (const auto& [since_epoch, seconds] : cases) {
    EXPECT_EQ(unix_now(ManualClock(SystemTime{since_epoch})), seconds);
  }
}

TEST(ManualSleeperTest, RecordsWaitsAndAdvancesTheClockWithoutWaiting) {
  ManualClock clock;
  // The sleeper works on this clock through a pointer, so the clock is declared first and outlives
  // it.
  ManualSleeper sleeper(&clock);
  const auto start = clock.steady_now();
  // Real time is measured apart from the manual clock, which is expected to jump by 4 + 600 = 604
  // seconds.
  const auto real_start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleeper.sleep_for(4s));
  EXPECT_TRUE(sleeper.sleep_for(600s));
  // Less than the first wait alone would have taken for real.
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 4s);
  EXPECT_EQ(clock.steady_now() - start, 604s);
  EXPECT_EQ(sleeper.waits(), (std::vector<Duration>{4s, 600s}));

  std::stop_source stopped;
  stopped.request_stop();
  // With a stop already requested the wait reports false and leaves the clock at 604 seconds, not
  // 605.
  EXPECT_FALSE(sleeper.sleep_for(1s, stopped.get_token()));
  EXPECT_EQ(clock.steady_now() - start, 604s);
}

TEST(SleepTest, StopRequestInterruptsARealSleep) {
  std::stop_source source;
  // Joined on destruction, before the source it refers to goes away.
  std::jthread canceller([&source] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // A sleep longer than the ceiling: one that did not hear the stop ends past it.
  EXPECT_FALSE(sleep_for(test_support::kLoadedCeiling + 30s, source.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::kLoadedCeiling);
}

TEST(SleepTest, ShortSleepCompletes) {
  // Only a lower bound is checked, because a loaded machine may wake the thread well after 5 ms.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleep_for(5ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
}

}  // namespace
}  // namespace vexorant::runtime
