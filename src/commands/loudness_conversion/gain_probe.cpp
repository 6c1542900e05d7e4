/*
 * Checks the gain model against the real filter on one recording. The recording is measured in
 * blocks, its samples are read back at the filter's rate, and the model follows the gain from
 * those blocks. ffmpeg then runs the real filter chain, and each output sample must equal input
 * times gain, bit for bit in value. A declined recording, a mismatch and a failed run stay three
 * separate outcomes: an empty optional, false and an error.
 */
#include "commands/loudness_conversion/gain_probe.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "commands/loudness_conversion/filter_rate_audio.hpp"
#include "commands/loudness_conversion/filter_rate_cuts.hpp"
#include "commands/loudness_conversion/loudness_conversion.hpp"
#include "commands/loudness_conversion/loudness_filter_model.hpp"
#include "commands/loudness_conversion/model_passes.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/process.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// The recording read again from memory, for a start below the gate.
class HeldSamples : public FilterInputSource {
 public:
  // Keeps a reference, not a copy, so the vector must outlive this object.
  HeldSamples(const std::vector<float>& samples, int channels) : samples_(samples), channels_(channels) {}
  std::vector<float> samples(std::int64_t from, std::int64_t count) override {
    const auto size = static_cast<std::int64_t>(samples_.size());
    // Frames become float positions: with 2 channels, from 100 and count 50 give floats 200 to
    // 300. If only 250 are held, 50 come back, and the follower takes the short count as a start
    // it could not read.
    const std::int64_t begin = std::clamp<std::int64_t>(from * channels_, 0, size);
    const std::int64_t end = std::clamp<std::int64_t>((from + count) * channels_, begin, size);
    return {samples_.begin() + begin, samples_.begin() + end};
  }

 private:
  const std::vector<float>& samples_;
  int channels_;
};

// The filter's output at its rate, as doubles: the one pass's chain, stopped before the
// conversion to 16 kHz.
std::expected<std::vector<double>, std::string> filter_output(const std::filesystem::path& ffmpeg,
                                                              const std::filesystem::path& recording, double target,
                                                              std::stop_token stop) {
  runtime::ProcessOptions options;
  options.stop = std::move(stop);
  auto run = runtime::run_process(
      runtime::ProcessCommand{ffmpeg,
                              {"-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                               media::media_tool_path_argument(recording.string()), "-af",
                               loudness_filter_chain(fmt::format("{}", target)), "-f", "f64le", "pipe:1"},
                              std::nullopt},
      std::move(options));
  if (!run) return std::unexpected(run.error());
  // Asked before success, so that a stop is not reported as a failure of the filter.
  if (run->cancelled) return std::unexpected(std::string("stopped"));
  if (!run->succeeded()) {
    // Keeps only the first line of stderr; with no line break, find gives npos and the whole text
    // is kept.
    return std::unexpected("the filter failed: " + run->stderr_text.substr(0, run->stderr_text.find('\n')));
  }
  // The division drops a trailing partial sample: 20 bytes make 2 doubles. The copy relies on the
  // host's doubles having the f64le layout.
  std::vector<double> samples(run->stdout_text.size() / sizeof(double));
  std::memcpy(samples.data(), run->stdout_text.data(), samples.size() * sizeof(double));
  return samples;
}

}  // namespace

std::expected<std::optional<bool>, std::string> gain_is_the_filters(const std::filesystem::path& ffmpeg,
                                                                    const std::filesystem::path& recording,
                                                                    double seconds, double target,
                                                                    std::stop_token stop) {
  const std::vector<Segment> segments = even_segments(seconds, 2);
  auto measured = measure_recording(ffmpeg, recording, segments, 2, {}, stop);
  if (!measured) return std::unexpected("the probe could not be measured: " + measured.error());
  const int channels = measured->decode.format.channels;
  auto input = read_filter_samples(ffmpeg, FilterRateInput{recording, true}, 0, measured->frames, stop);
  if (!input) return std::unexpected("the probe could not be read: " + input.error());
  HeldSamples start(*input, channels);
  const FilterGainResult followed = follow_filter_gain(
      measured->blocks, measured->frames, channels, FilterTargets{target, kLoudnessRange, kTruePeakLimit}, &start);
  // Leaves before the filter is run, since without a gain there is nothing to compare.
  if (!followed.gain) return std::optional<bool>{};
  auto output = filter_output(ffmpeg, recording, target, stop);
  if (!output) return std::unexpected(std::move(output.error()));
  // Must come before the loop, which indexes both vectors by the input's size. A different length
  // counts as a misfit, not as an error.
  if (output->size() != input->size()) return std::optional<bool>{false};
  const auto width = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < input->size(); ++i) {
    // The gain belongs to a frame, not to a sample: in stereo, samples 6 and 7 both take the gain
    // of frame 3.
    const double gain = followed.gain->at(static_cast<std::int64_t>(i / width));
    // Widened before multiplying, because a product rounded to float would no longer match the
    // filter's doubles exactly.
    if (static_cast<double>((*input)[i]) * gain != (*output)[i]) return std::optional<bool>{false};
  }
  return std::optional<bool>{true};
}

}  // namespace vexorant::commands::loudness_conversion
