// The figures of ffmpeg's dynamic loudness filter and of the conversion around it, once:
// the filter's own constants (the model follows them), the settings the conversion gives
// it, and the rates and block sizes every road reads and writes at.
#pragma once

#include <cstdint>

namespace vexorant::commands::loudness_conversion {

// BS.1770 maps a mean square to loudness with this offset.
inline constexpr double kLoudnessOffset = -0.691;
// Blocks at or below it count toward no loudness reading; it is also the filter's gate
// before anything is measured, and its threshold of sound out of a silent start.
inline constexpr double kAbsoluteGate = -70.0;
// The relative gate lies this far below the loudness of the blocks it gates.
inline constexpr double kRelativeGateLu = 10.0;
// How much the filter's gain climbs per 100 ms out of a start below its gate, as a factor.
inline constexpr double kClimbStep = 1.0058;

// What the conversion asks of the filter besides its integrated target.
inline constexpr double kTruePeakLimit = -1.5;
inline constexpr double kLoudnessRange = 11.0;

// The filter runs at 192 kHz, in 100 ms frames after a first one of 3 s.
inline constexpr int kFilterRate = 192000;
inline constexpr std::int64_t kFilterBlock = kFilterRate / 10;
inline constexpr std::int64_t kFilterFirstFrame = 3 * kFilterRate;

// The conversion's output: 16 kHz mono.
inline constexpr int kOutputRate = 16000;
inline constexpr const char* kOutputBitrate = "64k";

}  // namespace vexorant::commands::loudness_conversion
