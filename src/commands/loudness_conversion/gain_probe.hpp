// Whether the model's gain is the loudness filter's own on every sample of a recording:
// the filter's output at its rate against its input times the gain the model follows,
// compared exactly. Two MP3s of a short recording can come out alike though the gain is a
// few parts in 1e15 off; on a long one such a gain turns samples of the conversion a
// float's step the other way. So the fit guard looks at the gain itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vexorant::commands::loudness_conversion {

// Measures `recording` (a short one, read whole into memory) as the model road does, in
// two segments on two workers, follows the gain for `target` and compares it with what
// `ffmpeg`'s filter makes. None when the model declines the recording; fails with why
// when a run fails.
std::expected<std::optional<bool>, std::string> gain_is_the_filters(const std::filesystem::path& ffmpeg,
                                                                    const std::filesystem::path& recording,
                                                                    double seconds, double target,
                                                                    std::stop_token stop);

}  // namespace vexorant::commands::loudness_conversion
