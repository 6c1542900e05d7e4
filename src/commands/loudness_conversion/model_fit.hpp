// Whether the filter's model follows the ffmpeg at hand sample for sample. ffmpeg builds
// differ in how they set the filter up (6.x and 7.x let the format negotiation mix a
// stereo stream to mono before the filter), so the model is used only where it was shown
// to fit: once per ffmpeg binary, keyed by its checksum, a few short recordings made on
// the spot (stereo, 5.1, a silent start, peaks near the limit, two speakers panned apart,
// a level swinging over chords, a hot recording at 96 kHz) are converted by the model and
// by that ffmpeg's one pass, and compared sample for sample. What was learned is kept for the process, and for the user in the cache folder
// (model_fit_cache.hpp), so that each binary is probed once per user, not once per data
// folder or process.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <optional>
#include <string>
#include <vector>

namespace vexorant::commands::loudness_conversion {

// One probe recording as the model road and the one pass made it.
struct ModelProbe {
  std::string name;
  // Whether the model road made it (it declines a recording it cannot follow).
  bool modelled = false;
  // Whether what it made equals the one pass's, sample for sample, and the gain it
  // followed is the filter's on every sample at the filter's rate.
  bool same = false;
};

// Converts every probe recording both ways in `work` (removed again). Fails when a
// probe cannot be made or converted.
std::expected<std::vector<ModelProbe>, std::string> probe_model_fit(const std::filesystem::path& ffmpeg,
                                                                    const std::filesystem::path& work,
                                                                    std::stop_token stop);

struct ModelFitVerdict {
  bool fits = false;
  // The first probe the model made otherwise than the one pass; empty when none did.
  std::string differing;
};

// The model fits when every probe it made equals the one pass's, and it made at least one.
ModelFitVerdict model_fit_verdict(const std::vector<ModelProbe>& probes);

// Whether the model fits this ffmpeg, learned on the calling thread (at its priority)
// when neither this process nor the cache knows it yet. Learned once per binary and kept
// as above; a probe that cannot be run counts as no fit, and is not kept, so that it is
// tried again later.
bool model_fits(const std::filesystem::path& ffmpeg, std::stop_token stop);

// What is known of the fit without waiting: none while it is not learned yet, in which
// case it is learned in the background, at the lowest CPU priority, by a thread of the
// runtime (stopped and joined when the runtime shuts down), so that no conversion waits
// for the probes or is slowed by them.
std::optional<bool> known_model_fit(const std::filesystem::path& ffmpeg);

}  // namespace vexorant::commands::loudness_conversion
