// One burn-in run: check both inputs, pick the subtitle filter, probe the video, choose and
// create the output folder, prepare the overlay, render under a hidden name beside the
// output (once more with AAC audio when a render that copied the audio fails), move the
// finished video to its name, and check it before reporting success.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/subtitle_burn/video_probe.hpp"
#include "model/burn_in_options.hpp"
#include "model/subtask_io.hpp"

namespace vexorant::commands::subtitle_burn {

// The output record, or one error text; "Subtitle burn-in was cancelled" when the render
// noticed a cancellation. The overlay folder never outlives the call.
std::expected<model::SubtitleBurnOutput, std::string> run_subtitle_burn(model::BurnInOptions options,
                                                                        std::string video_path,
                                                                        std::string subtitle_path,
                                                                        subtask_run::SubtaskReporter& reporter);

// Where a run finds ffmpeg: its path, or the text to fail with when there is none.
using FfmpegLocator = std::function<std::expected<std::string, std::string>()>;

// The same run with the ffmpeg the locator names, asked once when the filter is chosen;
// what the process learned about an ffmpeg is kept per path, so another ffmpeg is asked
// afresh. The bundled ffmpeg is the first form's.
std::expected<model::SubtitleBurnOutput, std::string> run_subtitle_burn(model::BurnInOptions options,
                                                                        std::string video_path,
                                                                        std::string subtitle_path,
                                                                        subtask_run::SubtaskReporter& reporter,
                                                                        const FfmpegLocator& locate_ffmpeg);

// The probed output against the probed input: a video stream, the audio when the input had
// some, and at least 90 % of the input's duration when both durations are known.
std::expected<void, std::string> check_burned_output(const VideoMetadata& input, const VideoMetadata& output);

}  // namespace vexorant::commands::subtitle_burn
