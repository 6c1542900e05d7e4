// The astats run, the reading of its per-frame levels and the dip search.
#include "commands/transcription_core/energy_dips.hpp"

#include <cmath>
#include <optional>

#include "commands/transcription_core/log_target.hpp"
#include "logger/log.hpp"
#include "media/media_tool_paths.hpp"
#include "media/number_text.hpp"
#include "media/tool_output.hpp"
#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_location.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::transcription_core {

namespace {

constexpr std::string_view kTimeMarker = "pts_time:";
constexpr std::string_view kLevelMarker = "RMS_level=";
// `reset=1` restarts the statistics at every frame, so each level describes one frame and not the
// file so far. `ametadata=print` writes the frame's time and level to ffmpeg's log, which is read
// back from stderr.
constexpr std::string_view kFilter = "astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.RMS_level";

constexpr std::size_t kMinimumSamples = 100;
constexpr std::size_t kMeanBefore = 50;
// Together with the frame itself, 50 before and 49 after make a window of 100.
constexpr std::size_t kMeanAfter = 49;
constexpr std::size_t kLowestBefore = 5;
constexpr std::size_t kLowestAfter = 4;
constexpr double kDipWidth = 0.1;
constexpr double kDipJoiningGap = 0.5;

}  // namespace

// Remembers the latest readable time until a level arrives, since the two are usually printed on
// separate lines. A level with no time waiting is dropped.
std::vector<EnergySample> parse_energy_samples(const std::vector<std::string_view>& lines) {
  std::vector<EnergySample> samples;
  std::optional<double> pending_time;
  for (std::string_view line : lines) {
    if (const std::size_t at = line.find(kTimeMarker); at != std::string_view::npos) {
      const std::string_view rest = utils::trim_white_space(line.substr(at + kTimeMarker.size()));
      // Times must be finite, whereas levels may be minus infinity.
      if (auto time = media::parse_decimal_float(media::leading_number_chars(rest)); time && std::isfinite(*time)) {
        pending_time = *time;
      }
    }
    if (const std::size_t at = line.find(kLevelMarker); at != std::string_view::npos) {
      const auto level = media::parse_decimal_float(utils::trim_white_space(line.substr(at + kLevelMarker.size())));
      if (!level || !pending_time) continue;
      samples.push_back(EnergySample{*pending_time, *level});
      // One time serves one level only; a second level needs a new time first.
      pending_time.reset();
    }
  }
  return samples;
}

std::vector<SilenceRange> find_energy_dips(const std::vector<EnergySample>& samples, float drop) {
  std::vector<SilenceRange> dips;
  if (samples.size() < kMinimumSamples) return dips;
  const double drop_db = static_cast<double>(drop);
  // The bounds keep both windows inside the samples, so the first 50 and the last 50 frames are
  // never tested as dips themselves.
  for (std::size_t j = kMeanBefore; j + kMeanBefore < samples.size(); ++j) {
    // Summed afresh in order for every frame: a running sum would turn a window with
    // minus infinity in it into NaN once that frame leaves.
    double sum = 0.0;
    for (std::size_t k = j - kMeanBefore; k <= j + kMeanAfter; ++k) sum += samples[k].rms_level;
    const double mean = sum / static_cast<double>(kMeanBefore + kMeanAfter + 1);
    const double level = samples[j].rms_level;
    // With a mean of -20 dB and a drop of 8, a frame at -28.5 passes and one at -28 does not. A
    // window holding minus infinity has a mean of minus infinity, and no level lies below that, so
    // frames near digital silence give no dip. The negated form also rejects NaN.
    if (!(level < mean - drop_db)) continue;
    bool lowest = true;
    for (std::size_t k = j - kLowestBefore; k <= j + kLowestAfter; ++k) {
      // Equal neighbours are allowed, so a flat low stretch can qualify at several frames; the
      // joining below merges those lying close together.
      if (!(samples[k].rms_level >= level)) {
        lowest = false;
        break;
      }
    }
    if (!lowest) continue;
    const double t = samples[j].time;
    // A dip at 10.0 s gives 10.0-10.1. One at 10.5 starts 0.4 s after that end and stretches the
    // range to 10.0-10.6; one at 11.2 is 0.6 s away and opens a new range.
    if (!dips.empty() && t - dips.back().end < kDipJoiningGap) {
      dips.back().end = t + kDipWidth;
    } else {
      dips.push_back(SilenceRange{t, t + kDipWidth});
    }
  }
  return dips;
}

std::expected<std::vector<SilenceRange>, std::string> detect_energy_dips(std::string_view path, float drop,
                                                                         std::stop_token stop) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  logger::debug(log_target, "[Sub:Energy] Detecting energy dips (threshold: {}dB below average)",
                media::shortest_float_text(drop));

  // The null output discards the audio, as only the text on stderr is wanted.
  auto run = runtime::run_process(
      runtime::ProcessCommand{
          *ffmpeg, {"-i", media::media_tool_path_argument(path), "-af", std::string(kFilter), "-f", "null", "-"},
          std::nullopt},
      runtime::ProcessOptions{.stop = std::move(stop)});
  if (!run) return std::unexpected("FFmpeg astats failed: " + run.error());

  media::ToolOutputLines output;
  media::split_tool_output(run->stderr_text, output);
  logger::debug(log_target, "[Sub:Energy] FFmpeg output: {} bytes, {} lines, {} pts_time, {} RMS_level",
                output.text.size(), output.lines.size(), media::count_lines_containing(output.lines, kTimeMarker),
                media::count_lines_containing(output.lines, kLevelMarker));
  // The lines are views, so `output` has to stay alive until they are parsed; the samples are
  // plain numbers.
  const std::vector<EnergySample> samples = parse_energy_samples(output.lines);
  logger::debug(log_target, "[Sub:Energy] Parsed {} energy samples", samples.size());
  // `find_energy_dips` makes the same check; returning here only skips the log line about dips
  // found.
  if (samples.size() < kMinimumSamples) return std::vector<SilenceRange>{};
  std::vector<SilenceRange> dips = find_energy_dips(samples, drop);
  logger::debug(log_target, "[Sub:Energy] Found {} energy dips", dips.size());
  return dips;
}

}  // namespace vexorant::commands::transcription_core
