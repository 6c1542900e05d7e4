#include "commands/loudness_conversion/filter_rate_audio.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "commands/loudness_conversion/wav_stream.hpp"
#include "media/media_timeline_filter.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/process.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// Whole seconds of history before every span read: a start on a whole second keeps
// the resampler on the phase a read from the start has, whatever the recording's rate.
constexpr std::int64_t kHistory = 2 * kFilterRate;
// How far past its end a span is read, so that nothing it needs is cut short.
constexpr std::int64_t kTail = 2 * kFilterBlock;

std::int64_t read_start(std::int64_t from) { return from >= kHistory ? from - kHistory : 0; }

// The reading ffmpeg makes of the recording: the conversion's own timeline filter, then
// the filter's rate and sample format, as a float WAV stream. The recording is decoded
// from its start even for a span far into it: some decoders fill bands with noise
// from a generator that runs through the whole stream (AAC's noise substitution), so a
// decode that seeks gives other samples than the one pass reads. What comes before the
// span's history is dropped before it is resampled when the sound starts at the start
// of the timeline: the timeline filter then has nothing to pad, and only its first pts
// (the start of what is kept, not 0) tells it where it is. Otherwise it is dropped at the
// filter's rate, after the timeline filter has made it as the one pass does.
std::vector<std::string> read_args(const FilterRateInput& input, std::int64_t from, std::optional<std::int64_t> to) {
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error"};
  const std::int64_t start = read_start(from);
  if (to) args.insert(args.end(), {"-t", seconds_text(*to + kTail)});
  const std::string rate = fmt::format("aformat=sample_fmts=flt:sample_rates={}", kFilterRate);
  std::string chain = fmt::format("{},{}", media::media_timeline_filter, rate);
  if (start > 0 && input.starts_at_zero) {
    chain = fmt::format("atrim=start={},aresample=async=1,{}", seconds_text(start), rate);
  } else if (start > 0) {
    chain = fmt::format("{},atrim=start_sample={},{}", media::media_timeline_filter, start, rate);
  }
  args.insert(args.end(), {"-i", media::media_tool_path_argument(input.file.string()), "-vn", "-sn", "-dn", "-af",
                           chain, "-c:a", "pcm_f32le", "-f", "wav", "pipe:1"});
  return args;
}

std::expected<void, std::string> run_reader(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                                            WavStream& stream, std::stop_token stop) {
  runtime::ProcessOptions options;
  options.capture_stdout = false;
  options.stop = stop;
  options.on_stdout_data = [&stream](std::string_view bytes) { stream.feed(bytes); };
  auto run = runtime::run_process(runtime::ProcessCommand{ffmpeg, std::move(args), std::nullopt}, std::move(options));
  if (!run) return std::unexpected(run.error());
  if (run->cancelled) return std::unexpected(std::string("stopped"));
  if (!run->succeeded()) {
    std::string why = run->stderr_text.substr(0, run->stderr_text.find('\n'));
    return std::unexpected("reading at the filter's rate failed" + (why.empty() ? std::string() : ": " + why));
  }
  if (stream.failed() || stream.channels() == 0) return std::unexpected(std::string("not a float stream"));
  return {};
}

}  // namespace

std::string seconds_text(std::int64_t samples) {
  const std::int64_t blocks = samples / kFilterBlock;
  return fmt::format("{}.{}", blocks / 10, blocks % 10);
}

bool same_blocks(std::span<const FilterBlock> a, std::span<const FilterBlock> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].peak != b[i].peak) return false;
    // The weighting's poles sit close to 1, so two reads settled from other starts round
    // apart by a few parts in a billion; a read that is off by a sample is off by far more.
    const double scale = std::max({std::fabs(a[i].energy), std::fabs(b[i].energy), 1e-30});
    if (std::fabs(a[i].energy - b[i].energy) > 1e-6 * scale) return false;
  }
  return true;
}

std::expected<std::vector<float>, std::string> read_filter_samples(const std::filesystem::path& ffmpeg,
                                                                   const FilterRateInput& input,
                                                                   std::int64_t from, std::int64_t count,
                                                                   std::stop_token stop) {
  const std::int64_t start = read_start(from);
  std::vector<float> kept;
  WavStream stream([&](std::span<const float> samples, std::int64_t first) {
    const auto channels = static_cast<std::int64_t>(stream.channels());
    const std::int64_t total = static_cast<std::int64_t>(samples.size()) / channels;
    const std::int64_t begin = std::clamp<std::int64_t>(from - (start + first), 0, total);
    const std::int64_t end = std::clamp<std::int64_t>(from + count - (start + first), 0, total);
    if (end > begin) kept.insert(kept.end(), samples.begin() + begin * channels, samples.begin() + end * channels);
  });
  if (auto read = run_reader(ffmpeg, read_args(input, from, from + count), stream, stop); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return kept;
}

}  // namespace vexorant::commands::loudness_conversion
