// The video-encoding half of the burn-in ffmpeg command: which encoder implementation an
// attempt uses, the constant-rate factor of the software encoders, the bitrate plan of the
// hardware encoders, the option list of each encoder family, and the test whether one of
// ffmpeg's capability listings names a filter. Software encoding is steered by quality and
// speed only; hardware encoding by the bitrate plan only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/burn_in_options.hpp"

namespace vexorant::commands::subtitle_burn {

enum class BurnEncoderFamily { Software, VideoToolbox, Nvenc, Qsv, Amf };

// "libx264"/"libx265", "h264_videotoolbox"/"hevc_videotoolbox", "h264_nvenc"/"hevc_nvenc",
// "h264_qsv"/"hevc_qsv", "h264_amf"/"hevc_amf".
std::string_view encoder_name(BurnEncoderFamily family, model::BurnInVideoCodec codec);

struct VideoBitratePlan {
  std::string target;   // "<kbit/s>k"
  std::string maxrate;  // 1.5 times the target
  std::string bufsize;  // 2 times the target
  std::string gop;      // keyframe interval in frames
  bool operator==(const VideoBitratePlan&) const = default;
};

// The facts of the video that the plan and the script need.
struct VideoGeometry {
  std::optional<double> frame_rate;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};

// 23, 20 or 28 by the quality mode ("custom": crf held to 18..30, or 23 without one), and
// by `quality` when there is no mode.
std::uint8_t select_crf(const model::BurnInOptions& options);

// Size and frame-rate class of the video (1920x1080 at 30 fps where unknown), scaled by
// 0.65 for H.265, 80 % of it as the target.
VideoBitratePlan plan_video_bitrate(model::BurnInVideoCodec codec, const VideoGeometry& video);

// Appends the family's options to a command that already ends with "-c:v" and the encoder.
void push_encoder_args(std::vector<std::string>& args, BurnEncoderFamily family, const model::BurnInOptions& options,
                       const std::string& crf, const VideoBitratePlan& plan);

// Whether a line of the listing has the name as its second column (white-space separated).
bool ffmpeg_lists_name(std::string_view listing, std::string_view name);

}  // namespace vexorant::commands::subtitle_burn
