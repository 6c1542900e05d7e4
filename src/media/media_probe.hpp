// What ffprobe says about a media file: the audio preflight (how many audio streams), the
// duration and sample rate of converted audio, and the page's quick probe of a picked file.
// Only a regular file (links followed) is handed to ffprobe: on a FIFO or a device it would
// wait or read without end, so such a path fails at once as a file ffprobe cannot read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/api_response.hpp"
#include "model/command_replies.hpp"

namespace vexorant::media {

inline constexpr std::string_view media_audio_stream_missing = "MEDIA_AUDIO_STREAM_MISSING";

struct MediaInfo {
  double duration = 0.0;              // seconds; 0 when ffprobe gave no usable duration
  std::uint32_t sample_rate = 44100;  // Hz; 44100 when no audio stream gave a usable rate
  // Seconds: when the first audio stream starts on the file's timeline, as ffprobe gave it.
  std::optional<double> audio_start;
  bool operator==(const MediaInfo&) const = default;
};

// A stop request kills ffprobe (for the preflight too); the probe then fails.
std::expected<MediaInfo, std::string> probe_media_info(std::string_view path, std::stop_token stop = {});

// At least 1 on success; a file without audio fails with
// "MEDIA_AUDIO_STREAM_MISSING: input media has no audio stream".
std::expected<std::size_t, std::string> probe_audio_streams(std::string_view path, std::stop_token stop = {});

// The page's probe: never fails; what cannot be learned is null.
json::ApiResponse<model::ProbeMediaResponse> probe_media(std::string_view path);

// The readings of ffprobe's JSON output, apart from running it: a duration counts for the
// media info only as a decimal text, for the page's probe also as a number.
MediaInfo read_media_info(const nlohmann::json& output);
std::optional<double> read_probe_duration(const nlohmann::json& output);

}  // namespace vexorant::media
