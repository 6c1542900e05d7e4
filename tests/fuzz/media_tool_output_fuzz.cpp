// libFuzzer target for what is read out of ffprobe and ffmpeg: the ffprobe JSON of the
// media probe and of the burn-in video probe, and the silencedetect and astats lines.
// Ranges and durations that come out must be sound.
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/subtitle_burn/video_probe.hpp"
#include "commands/transcription_core/energy_dips.hpp"
#include "commands/transcription_core/silence_detection.hpp"
#include "fuzz/fuzz_support.hpp"
#include "media/media_probe.hpp"

using namespace vexorant;
using namespace vexorant::commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  const nlohmann::json probe = nlohmann::json::parse(text, nullptr, false);
  if (!probe.is_discarded()) {
    const media::MediaInfo info = media::read_media_info(probe);
    fuzz::require(std::isfinite(info.duration) && info.duration >= 0.0);
    if (const auto duration = media::read_probe_duration(probe)) fuzz::require(std::isfinite(*duration));
    const subtitle_burn::VideoMetadata video = subtitle_burn::parse_ffprobe_video_info(probe);
    if (video.duration) fuzz::require(std::isfinite(*video.duration));
  }

  const std::vector<std::string_view> lines = fuzz::lines_of(text);
  fuzz::require_sound_times(transcription_core::parse_silence_ranges(lines));
  const auto samples = transcription_core::parse_energy_samples(lines);
  for (const float drop : {6.0f, 12.0f}) fuzz::require_sound_times(transcription_core::find_energy_dips(samples, drop));
  return 0;
}
