// The window a pass hands its segments out within: how far the decode may run ahead of
// the first segment not yet consumed, and how big it must be for every worker to end the
// segment the consumer waits for.
#include "commands/loudness_conversion/segment_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <stop_token>
#include <thread>
#include <vector>

#include "commands/loudness_conversion/segment_pass.hpp"
#include "support/case_names.hpp"
#include "support/eventually.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// Whether `segment` may be handed out now, without waiting.
bool admitted_now(SegmentWindow& window, std::size_t segment) {
  std::stop_source asked;
  asked.request_stop();
  return window.admit(segment, asked.get_token());
}

TEST(SegmentWindowTest, HandsOutSegmentsOnlyWithinItsSizeOfTheFirstNotConsumed) {
  SegmentWindow window(8);
  window.resize(3);
  EXPECT_TRUE(admitted_now(window, 2));
  EXPECT_FALSE(admitted_now(window, 3));
  // Consumed out of order: the window moves only once the first is consumed.
  window.release(1);
  window.release(2);
  EXPECT_FALSE(admitted_now(window, 3));
  window.release(0);
  EXPECT_TRUE(admitted_now(window, 5));
  EXPECT_FALSE(admitted_now(window, 6));
  // A segment past the last is ignored.
  window.release(99);
  EXPECT_FALSE(admitted_now(window, 6));

  // A decode waiting to hand out a segment goes on once the window reaches it, and a stop
  // ends its wait.
  std::atomic<bool> handed_out = false;
  // Each waits on a token its thread's end stops, so that a window that never lets it go
  // fails the test instead of holding it.
  std::jthread decode([&](std::stop_token ended) { handed_out = window.admit(6, ended); });
  window.release(3);
  EXPECT_TRUE(test_support::wait_until([&] { return handed_out.load(); }));
  std::stop_source stop;
  std::atomic<bool> stopped = false;
  std::jthread stopped_decode([&] { stopped = !window.admit(7, stop.get_token()); });
  stop.request_stop();
  EXPECT_TRUE(test_support::wait_until([&] { return stopped.load(); }));
}

// Segments of `length` decoded frames after a first at 0, each fed from `lead` before
// its start to `tail` after its end, the last to the end of the stream.
struct Spans {
  std::vector<std::int64_t> begins;
  std::vector<std::int64_t> ends;
};
Spans spans(std::size_t count, std::int64_t length, std::int64_t lead, std::int64_t tail) {
  Spans made;
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t from = static_cast<std::int64_t>(k) * length;
    made.begins.push_back(std::max<std::int64_t>(0, from - lead));
    made.ends.push_back(k + 1 < count ? from + length + tail : std::numeric_limits<std::int64_t>::max());
  }
  return made;
}

struct WindowCase {
  const char* name;
  std::size_t count;
  std::int64_t length;
  std::int64_t lead;
  std::int64_t tail;
  std::size_t workers;
  std::int64_t read;
  std::size_t size;
  TEST_CASE_PRINTS_NAME(WindowCase)
};

class WindowSizeTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowSizeTest, LetsTheWorkerOfTheFirstSegmentOutEndIt) {
  const WindowCase& c = GetParam();
  const Spans made = spans(c.count, c.length, c.lead, c.tail);
  EXPECT_EQ(window_size(made.begins, made.ends, c.workers, c.read), c.size);
}

// In tenths of a second, with each pass's lead: 20 s segments where a read is 0.7 s
// (48 kHz stereo), and 4 s segments where it is 8.2 s (8 kHz mono). There the first
// segment's worker reads on to 12.2 s in the first pass and to 18 s in the second, past
// the start of the fifth segment's span in both.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowSizeTest,
    ::testing::Values(WindowCase{"LongSegmentsTwoPerWorker", 24, 200, 40, 2, 4, 7, 8},
                      WindowCase{"ShortSegmentsMeasured", 10, 40, 40, 2, 2, 82, 5},
                      WindowCase{"ShortSegmentsMade", 10, 40, 10, 2, 2, 82, 5},
                      // No later segment of a worker holds a read: its stream ends only
                      // with the decode, so every segment may be out at once.
                      WindowCase{"NoWholeReadBeforeTheEnd", 6, 10, 0, 0, 2, 100, 6},
                      WindowCase{"OneWorker", 12, 200, 10, 2, 1, 7, 2}),
    test_support::CaseName{});

}  // namespace

}  // namespace vexorant::commands::loudness_conversion
