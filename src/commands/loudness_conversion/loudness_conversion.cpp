/*
 * Entry points of the conversion. They find ffmpeg, gather what is known of the recording and
 * leave the choice of road to the driver. The filter chain is built here once and also used by the
 * gain probe, so the model is tested against the same filter text that this function gives for a
 * target.
 */
#include "commands/loudness_conversion/loudness_conversion.hpp"

#include <fmt/format.h>

#include "commands/loudness_conversion/filter_figures.hpp"
#include "commands/loudness_conversion/log_target.hpp"
#include "commands/loudness_conversion/model_fit.hpp"
#include "commands/loudness_conversion/road_driver.hpp"
#include "logger/log.hpp"
#include "media/media_probe.hpp"
#include "media/media_timeline_filter.hpp"
#include "media/number_text.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::loudness_conversion {

// The switch has no default; the return after it serves only a value outside the enumeration.
std::string_view road_name(ConversionRoad road) {
  switch (road) {
    case ConversionRoad::too_short:
      return "one pass, too short to cut";
    case ConversionRoad::model:
      return "model";
    case ConversionRoad::one_pass:
      return "one pass";
    case ConversionRoad::one_pass_first:
      return "one pass, ended first";
    case ConversionRoad::one_pass_after_segments_failed:
      return "one pass after failed segments";
  }
  return "unknown";
}

std::string loudness_filter_chain(std::string_view target) {
  // The timeline filter stands first, so loudnorm works on what it puts out. The target is
  // inserted as given: "-23" becomes I=-23.
  return fmt::format("{},loudnorm=I={}:TP={}:LRA={}", media::media_timeline_filter, target,
                     media::shortest_float_text(static_cast<float>(kTruePeakLimit)),
                     media::shortest_float_text(static_cast<float>(kLoudnessRange)));
}

std::expected<ConversionReport, std::string> convert_loudness_normalized(const LoudnessConversionJob& job,
                                                                         std::stop_token stop) {
  auto ffmpeg = utils::get_ffmpeg_path();
  // Unlike a failed probe below, a missing ffmpeg ends the conversion, as no road can do without
  // it.
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  // A duration that cannot be read only costs the speed-up: the recording is then
  // converted in the one pass.
  auto probed = media::probe_media_info(job.input.string(), stop);
  if (!probed) {
    logger::debug(log_target, "[Sub:Normalize] The recording's duration could not be read ({}); it is made in one pass",
                  probed.error());
  }
  const media::MediaInfo info = probed.value_or(media::MediaInfo{});
  // The start is compared exactly, so an offset of even 0.02 s makes this fact false.
  return drive_conversion(job, *ffmpeg, RecordingFacts{info.duration, info.audio_start == 0.0}, std::move(stop));
}

// Failure reaches no caller: a missing ffmpeg is only logged at debug level, and the fit itself is
// discarded here.
void learn_model_fit_in_background() {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) {
    logger::debug(log_target, "[Sub:Normalize] No ffmpeg to learn the filter's model for: {}", ffmpeg.error());
    return;
  }
  (void)known_model_fit(*ffmpeg);
}

}  // namespace vexorant::commands::loudness_conversion
