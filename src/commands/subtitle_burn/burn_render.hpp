// The ffmpeg render of a hard-subtitled video: the hardware encoders this ffmpeg lists are
// tried before the software encoder (less those whose device node is absent or that found
// no device earlier in the process), one ffmpeg run per attempt inside the overlay folder; ffmpeg's progress
// output drives the "rendering" phase and is where a cancellation is noticed; the partial
// output of a failed attempt is deleted before the next one.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/subtitle_burn/burn_overlay.hpp"
#include "commands/subtitle_burn/encoder_plan.hpp"
#include "commands/subtitle_burn/subtitle_filter.hpp"
#include "commands/subtitle_burn/video_probe.hpp"
#include "model/burn_in_options.hpp"

namespace vexorant::commands::subtitle_burn {

// Succeeds with the output file in place; otherwise the last attempt's text, the sidecar's
// "not found" text, or "Subtitle burn-in was cancelled" (no further encoder is tried then).
// `copy_audio` copies the audio streams; otherwise they are encoded as AAC.
std::expected<void, std::string> render_burned_video(std::string_view input_video, std::string_view output_video,
                                                     subtask_run::SubtaskReporter& reporter, const BurnOverlay& overlay,
                                                     const VideoMetadata& video, const model::BurnInOptions& options,
                                                     SubtitleFilterKind filter, bool copy_audio);
// The same with this ffmpeg and its encoder listing (`ffmpeg_encoders_listing`, which the
// first overload asks for itself). A hardware encoder that failed for want of its device
// is not tried again in the process.
std::expected<void, std::string> render_burned_video(const std::string& ffmpeg, std::string_view encoders_listing,
                                                     std::string_view input_video, std::string_view output_video,
                                                     subtask_run::SubtaskReporter& reporter, const BurnOverlay& overlay,
                                                     const VideoMetadata& video, const model::BurnInOptions& options,
                                                     SubtitleFilterKind filter, bool copy_audio);

// The listed hardware families for the codec, in the order Nvenc, Qsv, Amf (an encoder
// name anywhere in the listing counts), then Software.
std::vector<BurnEncoderFamily> burn_encoder_candidates(std::string_view encoders_listing,
                                                       model::BurnInVideoCodec codec);

// The arguments of one attempt after the program name, ending with the output and
// "-progress pipe:1". Media paths go as "file:" and the absolute path.
std::vector<std::string> build_render_args(std::string_view input_video, std::string_view output_video,
                                           const std::string& filter, BurnEncoderFamily family,
                                           const model::BurnInOptions& options, const VideoMetadata& video,
                                           bool copy_audio);

// Seconds from "out_time_ms=" or "out_time_us=" (both microseconds) or "out_time=" (a clock
// time); none for other lines and for values such as "N/A".
std::optional<double> parse_ffmpeg_progress_line(std::string_view line);

// The last 20 lines of an attempt's standard error.
class StderrTail {
 public:
  static constexpr std::size_t kLines = 20;
  void add(std::string_view line);
  // The kept lines joined with "\n"; the empty text when there are none.
  std::string text() const;

 private:
  std::deque<std::string> lines_;
};

}  // namespace vexorant::commands::subtitle_burn
