// The recording decoded once, at its own rate, as the one pass decodes it. The one pass's
// first step (the conversion's timeline filter) resamples to the loudness filter's rate
// and, on the way, fills a late start or a gap in the timestamps with silence; at the
// recording's own rate the same filter leaves every sample as it is and fills the same
// silence. So the decoded stream, resampled on its own, is the one pass's: unless the
// timeline dropped samples (timestamps that run back), which it does after resampling
// in the one pass, or the stream changed its format midway. The decode tells both, and
// then it fails.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/loudness_conversion/wav_stream.hpp"

namespace vexorant::commands::loudness_conversion {

struct NativeFormat {
  int channels = 0;
  std::uint32_t channel_mask = 0;
  int rate = 0;
};

// What ffmpeg told of a decode: the samples it decoded, the silence its timeline filled
// in, what it wrote, and whether it dropped samples or set its filters up more than once.
struct DecodeCounts {
  std::int64_t decoded = -1;
  std::int64_t filled = 0;
  std::int64_t written = -1;
  bool dropped = false;
  int filter_setups = 0;
  bool folded = false;  // repeated lines were told as a count

};

// Reads ffmpeg's verbose account of a decode. Fails when a count it needs is missing.
DecodeCounts read_decode_counts(std::string_view log);

// Why the decoded stream is not the one the one pass resamples; empty when it is.
std::string timeline_difference(const DecodeCounts& counts, std::int64_t frames_read);

// Decodes the recording to its end: `start` with its format once it is known, then
// `frames` with the bytes of every whole run of float samples. Fails with why (a stop
// included), also when the stream is not the one pass's (see above). Returns the count
// of frames.
std::expected<std::int64_t, std::string> decode_native(const std::filesystem::path& ffmpeg,
                                                       const std::filesystem::path& input,
                                                       const std::function<void(const NativeFormat&)>& start,
                                                       const WavStream::FrameBytes& frames, std::stop_token stop);

}  // namespace vexorant::commands::loudness_conversion
