// The loudness history of a recording as the loudness filter sees it: the momentary
// loudness of every 400 ms block at 100 ms steps, and the gated integrated loudness of a
// run of blocks. The dynamic loudness filter steers its gain by the integrated loudness of
// everything it has heard so far, so these readings tell how much history a piece of the
// recording needs before it is normalised exactly as the whole recording would be.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/loudness_conversion/filter_figures.hpp"

namespace vexorant::commands::loudness_conversion {

// The spacing of the blocks, in seconds.
inline constexpr double loudness_block_secs = kBlockSecs;

// The momentary loudness (LUFS) of one frame line of ffmpeg's ebur128 filter
// ("... t: 0.4  TARGET:-23 LUFS    M: -28.7 S: ..."), minus infinity for a block of
// digital silence ("M: nan"); none for every other line.
std::optional<double> parse_momentary_loudness(std::string_view line);

// The text of a time of whole blocks in seconds, as ffmpeg takes it ("12.3").
std::string block_seconds_text(std::int64_t blocks);

// A stretch of the recording: `length` blocks from `start_block`, or to the end.
struct BlockStretch {
  std::int64_t start_block = 0;
  std::optional<std::int64_t> length;
};

// The momentary loudness of each block of a stretch, in order, read twice: as the
// loudness filter hears the stream, and as it would hear the stream's mono down-mix (for
// two channels, their mean counted as both of them).
struct LoudnessReadings {
  std::vector<double> heard;
  std::vector<double> mono;
  // The stream's channel layout as the filters receive it ("stereo", "mono", "5.1(side)");
  // empty when no audio came.
  std::string channel_layout;
};

// The readings of the stretch of the input's audio, through the same timeline as the
// conversion, both from one decoding of it. The analysis starts a little before the
// stretch, so a stretch reads as the same blocks of the whole recording do, and one
// that is not the last holds exactly `length` blocks in each reading unless the audio
// ends sooner. Fails with the sidecar lookup's text or "Loudness analysis failed: <why>";
// a stop request ends it with "Cancelled".
std::expected<LoudnessReadings, std::string> measure_momentary_loudness(const std::filesystem::path& input,
                                                                        std::stop_token stop,
                                                                        const BlockStretch& stretch = {});

// The true peak (dBFS, the loudest channel's) of the input's first `blocks` blocks of
// audio through the same timeline as the conversion, as ffmpeg's meter reads it at four
// times the stream's rate; minus infinity for digital silence. Fails as
// `measure_momentary_loudness` does.
std::expected<double, std::string> measure_true_peak(const std::filesystem::path& input, std::stop_token stop,
                                                     std::int64_t blocks);

// The gated integrated loudness of the blocks added so far: blocks at or below -70 LUFS
// are left out, and so is every block more than 10 LU below the loudness of the others.
// Blocks are kept in 0.1 LU bins, so a reading costs the same however many were added.
class GatedLoudness {
 public:
  void add(double momentary);
  // None until a block above the absolute gate was added.
  std::optional<double> integrated() const;
  // The relative gate the last reading would apply; none as for `integrated`.
  std::optional<double> relative_gate() const;

 private:
  static constexpr double kFloor = kAbsoluteGate;
  static constexpr double kCeiling = 10.0;
  static constexpr double kLoudest = 100.0;
  static constexpr int kBins = 800;
  std::array<double, kBins> energy_{};
  std::array<long, kBins> count_{};
  double total_energy_ = 0.0;
  long total_count_ = 0;
};

}  // namespace vexorant::commands::loudness_conversion
