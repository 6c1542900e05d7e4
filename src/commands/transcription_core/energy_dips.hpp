// Short dips in loudness, found from ffmpeg's per-frame RMS level, for audio whose
// silences are too few to cut at.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/transcription_core/silence_detection.hpp"

namespace vexorant::commands::transcription_core {

// How far below the local mean level a frame must lie to count as a dip.
inline constexpr float energy_drop_db = 8.0F;

struct EnergySample {
  double time = 0.0;       // seconds
  double rms_level = 0.0;  // dB; minus infinity for digital silence
  bool operator==(const EnergySample&) const = default;
};

// Runs astats over the file and looks for dips `drop` dB below their surroundings. Fails
// only when ffmpeg is missing or cannot be run.
// A stop request kills ffmpeg.
std::expected<std::vector<SilenceRange>, std::string> detect_energy_dips(std::string_view path, float drop,
                                                                         std::stop_token stop = {});

// Frame times ("pts_time:") paired with the RMS level ("RMS_level=") that follows them.
std::vector<EnergySample> parse_energy_samples(const std::vector<std::string_view>& lines);

// A dip is a frame below the mean of the 100 frames around it (50 before, 49 after) by
// more than `drop`, and the lowest of the 10 frames around it (5 before, 4 after); it
// becomes a 0.1 s range, joined to the previous dip when it starts less than 0.5 s
// after that one's end. Fewer than 100 samples give none.
std::vector<SilenceRange> find_energy_dips(const std::vector<EnergySample>& samples, float drop);

}  // namespace vexorant::commands::transcription_core
