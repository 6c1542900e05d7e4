#include "commands/loudness_conversion/loudness_history.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "media/media_timeline_filter.hpp"
#include "media/media_tool_paths.hpp"
#include "media/number_text.hpp"
#include "runtime/process.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/sidecars/sidecar_location.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// The two meters of the analysis and the report of its first frame, told apart by the
// name each prefixes its lines with.
constexpr std::string_view kHeardMeter = "[ebur128@heard @";
constexpr std::string_view kMonoMeter = "[ebur128@mono @";
constexpr std::string_view kLayoutReport = "[ashowinfo@layout @";
constexpr std::string_view kLayoutField = " chlayout:";

// The resampler's mix to mono: for two channels it weighs each by 1/sqrt(2), so the mix
// reads as their mean counted twice would.
constexpr std::string_view kMonoDownMix = "aformat=channel_layouts=mono";

std::string layout_of(std::string_view report) {
  const std::size_t at = report.find(kLayoutField);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = report.substr(at + kLayoutField.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

double energy_of(double loudness) { return std::pow(10.0, (loudness - kLoudnessOffset) / 10.0); }
double loudness_of(double energy) { return kLoudnessOffset + 10.0 * std::log10(energy); }

}  // namespace

std::optional<double> parse_momentary_loudness(std::string_view line) {
  constexpr std::string_view kTarget = "TARGET:";
  constexpr std::string_view kMomentary = " M:";
  const std::size_t target = line.find(kTarget);
  if (target == std::string_view::npos) return std::nullopt;
  const std::size_t at = line.find(kMomentary, target);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = utils::trim_white_space(line.substr(at + kMomentary.size()));
  // A block of digital silence has no finite loudness; the meter prints "nan" or "-inf"
  // for it. It is still a block, and the gate drops it.
  if (rest.starts_with("nan") || rest.starts_with("-inf")) return -std::numeric_limits<double>::infinity();
  const auto value = media::parse_decimal_float(media::leading_number_chars(rest));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::string block_seconds_text(std::int64_t blocks) { return fmt::format("{}.{}", blocks / 10, blocks % 10); }

std::expected<LoudnessReadings, std::string> measure_momentary_loudness(const std::filesystem::path& input,
                                                                        std::stop_token stop,
                                                                        const BlockStretch& stretch) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  // The first reading after the analysis starts covers less than its 400 ms window, and
  // the weighting filter settles over a few milliseconds: 2 s before the stretch and 1 s
  // after it are heard and dropped.
  const std::int64_t lead = std::min<std::int64_t>(stretch.start_block, 20);
  constexpr std::int64_t kTail = 10;
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-nostats", "-loglevel", "info"};
  if (stretch.start_block > 0) args.insert(args.end(), {"-ss", block_seconds_text(stretch.start_block - lead)});
  if (stretch.length) args.insert(args.end(), {"-t", block_seconds_text(lead + *stretch.length + kTail)});
  // No "-map": the analysis hears the stream the conversion picks. Video is left
  // undecoded; it only costs time here. The split hands every branch the same frames, so
  // the down-mix has a resampler of its own: otherwise the mix would be made ahead of the
  // split, for the stream's meter too. The first sample's report names the layout.
  args.insert(args.end(), {"-i", media::media_tool_path_argument(input.string()), "-vn", "-sn", "-dn", "-af",
                           fmt::format("{},asplit=3[heard][mono][layout];"
                                       "[layout]atrim=end_sample=1,ashowinfo@layout,anullsink;"
                                       "[heard]ebur128@heard=framelog=info,anullsink;"
                                       "[mono]aresample,{},ebur128@mono=framelog=info",
                                       media::media_timeline_filter, kMonoDownMix),
                           "-f", "null", "-"});

  LoudnessReadings readings;
  std::int64_t seen_heard = 0;
  std::int64_t seen_mono = 0;
  const auto keep = [&](std::vector<double>& blocks, std::int64_t& seen, double value) {
    const std::int64_t index = seen++ - lead;
    if (index >= 0 && (!stretch.length || index < *stretch.length)) blocks.push_back(value);
  };
  runtime::ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  options.stop = stop;
  options.on_stderr_line = [&](std::string_view line) {
    if (line.starts_with(kLayoutReport)) {
      readings.channel_layout = layout_of(line);
      return;
    }
    const auto value = parse_momentary_loudness(line);
    if (!value) return;
    if (line.starts_with(kHeardMeter)) {
      keep(readings.heard, seen_heard, *value);
    } else if (line.starts_with(kMonoMeter)) {
      keep(readings.mono, seen_mono, *value);
    }
  };
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg, std::move(args), std::nullopt}, std::move(options));
  if (!run) return std::unexpected("Loudness analysis failed: " + run.error());
  if (run->cancelled) return std::unexpected(std::string(utils::cancelled_error));
  if (!run->succeeded()) return std::unexpected(std::string("Loudness analysis failed: ffmpeg exited with an error"));
  return readings;
}

std::expected<double, std::string> measure_true_peak(const std::filesystem::path& input, std::stop_token stop,
                                                     std::int64_t blocks) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  std::vector<std::string> args{"-nostdin",
                                "-hide_banner",
                                "-nostats",
                                "-loglevel",
                                "info",
                                "-t",
                                block_seconds_text(blocks),
                                "-i",
                                media::media_tool_path_argument(input.string()),
                                "-vn",
                                "-sn",
                                "-dn",
                                "-af",
                                fmt::format("{},ebur128=peak=true", media::media_timeline_filter),
                                "-f",
                                "null",
                                "-"};
  // The summary ends with "True peak:" and, on the next line, "Peak: -3.2 dBFS".
  std::optional<double> peak;
  bool in_true_peak = false;
  runtime::ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  options.stop = stop;
  options.on_stderr_line = [&](std::string_view line) {
    const std::string_view text = utils::trim_white_space(line);
    if (text == "True peak:") {
      in_true_peak = true;
      return;
    }
    if (!in_true_peak || !text.starts_with("Peak:")) return;
    in_true_peak = false;
    const std::string_view value = utils::trim_white_space(text.substr(5));
    if (value.starts_with("-inf")) {
      peak = -std::numeric_limits<double>::infinity();
    } else if (auto number = media::parse_decimal_float(media::leading_number_chars(value));
               number && std::isfinite(*number)) {
      peak = *number;
    }
  };
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg, std::move(args), std::nullopt}, std::move(options));
  if (!run) return std::unexpected("Loudness analysis failed: " + run.error());
  if (run->cancelled) return std::unexpected(std::string(utils::cancelled_error));
  if (!run->succeeded() || !peak) {
    return std::unexpected(std::string("Loudness analysis failed: ffmpeg exited with an error"));
  }
  return *peak;
}

void GatedLoudness::add(double momentary) {
  if (!(momentary > kFloor)) return;
  // No meter reads louder than this; a damaged line must not make the sums infinite.
  momentary = std::min(momentary, kLoudest);
  const int bin = std::clamp(static_cast<int>((momentary - kFloor) * 10.0), 0, kBins - 1);
  const double energy = energy_of(momentary);
  energy_[bin] += energy;
  ++count_[bin];
  total_energy_ += energy;
  ++total_count_;
}

std::optional<double> GatedLoudness::relative_gate() const {
  if (total_count_ == 0) return std::nullopt;
  return loudness_of(total_energy_ / static_cast<double>(total_count_)) - 10.0;
}

std::optional<double> GatedLoudness::integrated() const {
  const auto gate = relative_gate();
  if (!gate) return std::nullopt;
  // A bin counts when its lower edge reaches the gate: 0.1 LU is far finer than any
  // difference a reading is compared against.
  const int first = static_cast<int>(std::clamp(std::ceil((*gate - kFloor) * 10.0), 0.0, double{kBins}));
  double energy = 0.0;
  long count = 0;
  for (int bin = first; bin < kBins; ++bin) {
    energy += energy_[bin];
    count += count_[bin];
  }
  if (count == 0) return loudness_of(total_energy_ / static_cast<double>(total_count_));
  return loudness_of(energy / static_cast<double>(count));
}

}  // namespace vexorant::commands::loudness_conversion
