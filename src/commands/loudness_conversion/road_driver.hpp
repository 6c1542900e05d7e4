// The road driver: which road makes the output, and what each does when it fails.
//   too short to cut             -> the one pass;
//   the model fits this ffmpeg
//   and can follow the recording -> segments gained by the model, while the one pass
//                                   runs on beside them until they clearly end first
//                                   (then it stops) or it ends first (then it is taken);
//                                   failed segments fall back to the one pass;
//   anything else                -> the one pass, which runs beside the analysis from
//                                   the start.
// A failure of the one pass is the conversion's failure.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "commands/loudness_conversion/loudness_conversion.hpp"

namespace vexorant::commands::loudness_conversion {

// What the driver knows of the recording before it starts.
struct RecordingFacts {
  double duration_secs = 0.0;
  // The recording's sound starts at the very start of its timeline: a span far into it
  // can then be read without resampling all that comes before it.
  bool audio_starts_at_zero = false;
};

// Whether the model road asks first whether the model fits this ffmpeg (see
// model_fit.hpp), or trusts it (the probes that learn it).
enum class ModelGuard { check, trust };

std::expected<ConversionReport, std::string> drive_conversion(const LoudnessConversionJob& job,
                                                              const std::filesystem::path& ffmpeg,
                                                              const RecordingFacts& facts, std::stop_token stop,
                                                              ModelGuard guard = ModelGuard::check);

}  // namespace vexorant::commands::loudness_conversion
