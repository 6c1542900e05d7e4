// What burn-in learns about a video from ffprobe: duration, the first video stream's
// frame rate and size, and whether the file has audio and video streams.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/subtitle_burn/encoder_plan.hpp"

namespace vexorant::commands::subtitle_burn {

struct VideoMetadata {
  std::optional<double> duration;  // seconds; finite whenever present
  std::optional<double> frame_rate;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool has_audio = false;
  bool has_video = false;

  VideoGeometry geometry() const { return {frame_rate, width, height}; }
  bool operator==(const VideoMetadata&) const = default;
};

// Runs ffprobe on the file. Fails with the sidecar's "not found" text, "Failed to read
// video metadata" when ffprobe cannot start or fails, and "Invalid ffprobe output".
// A stop request kills ffprobe; the probe then fails.
std::expected<VideoMetadata, std::string> probe_video_metadata(std::string_view path, std::stop_token stop = {});

// Reads ffprobe's JSON; what is missing or malformed becomes an absent member.
VideoMetadata parse_ffprobe_video_info(const nlohmann::json& output);

}  // namespace vexorant::commands::subtitle_burn
