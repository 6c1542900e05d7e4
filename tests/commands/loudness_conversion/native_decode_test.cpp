// ffmpeg's account of a decode, read as the model road reads it to know whether the
// stream it decoded is the one the one pass resamples.
#include "commands/loudness_conversion/native_decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::commands::loudness_conversion {
namespace {

// One such line stands for one set-up of the filters, so a log holding it twice is expected to
// read as a change of format.
constexpr const char* kSetUp =
    "[Parsed_aresample_0 @ 0x55] ch:2 chl:stereo fmt:fltp r:48000Hz -> ch:2 chl:stereo fmt:flt r:48000Hz\n";
// 6703206 samples written less 6616064 decoded leaves 87142, which the lines about silence must
// account for.
constexpr const char* kCounts =
    "  Input stream #0:1 (audio): 6461 packets read (1799663 bytes); 6461 frames decoded (6616064 samples); \n"
    "  Output stream #0:0 (audio): 6483 frames encoded (6703206 samples); 6483 packets muxed (53625648 bytes); \n";
// This line ends in \r\n where the others end in \n, so the reader has to find the count with
// either ending.
constexpr const char* kFilled = "[Parsed_aresample_0 @ 0x55] [SWR @ 0x56] adding 16384 audio samples of silence\r\n";

TEST(DecodeCounts, TellWhetherTheDecodedStreamIsTheOnePasses) {
  // Five fills of 16384 and one of 5222 make 87142, exactly the gap between the two counts in
  // kCounts.
  const std::string filled_to_the_count =
      std::string(kSetUp) + kFilled + kFilled + kFilled + kFilled + kFilled +
      "[Parsed_aresample_0 @ 0x55] [SWR @ 0x56] adding 5222 audio samples of silence\n" + kCounts;
  // Some logs have more than one thing amiss, and the expected text fixes which is told: the
  // repeated set-up and the discarded samples each come before the unexplained gap of 87142. In
  // the repeated message only 16384 of that gap is told. In the shorter output 1000 decoded and
  // 16384 filled exceed the 900 written.
  const struct {
    const char* what;
    std::string log;
    std::int64_t frames_read;
    const char* difference;
  } cases[] = {
      {"a start filled with silence, every line told", filled_to_the_count, 6703206, ""},
      {"fewer frames read than ffmpeg wrote", filled_to_the_count, 6703205, "the decode was cut short"},
      {"silence told once for several lines", std::string(kSetUp) + kFilled + "    Last message repeated 4 times\n" + kCounts,
       6703206, "ffmpeg did not tell what it decoded"},
      {"samples dropped",
       std::string(kSetUp) + "[Parsed_aresample_0 @ 0x55] [SWR @ 0x56] discarding 5120 audio samples\n" + kCounts,
       6703206, "the timeline dropped samples"},
      {"less written than decoded and filled",
       std::string(kSetUp) + kFilled +
           "  Input stream #0:0 (audio): 3 packets read (9 bytes); 3 frames decoded (1000 samples); \n"
           "  Output stream #0:0 (audio): 3 frames encoded (900 samples); 3 packets muxed (7200 bytes); \n",
       900, "the timeline dropped samples"},
      {"filters set up again midway", std::string(kSetUp) + kSetUp + kCounts, 6703206, "the stream changed its format"},
      {"no counts", std::string(kSetUp), 0, "ffmpeg did not tell what it decoded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timeline_difference(read_decode_counts(c.log), c.frames_read), c.difference) << c.what;
  }
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
