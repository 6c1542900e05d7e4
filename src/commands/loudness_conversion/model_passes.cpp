#include "commands/loudness_conversion/model_passes.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "commands/loudness_conversion/filter_figures.hpp"
#include "commands/loudness_conversion/wav_stream.hpp"
#include "runtime/process.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// How many blocks of the stretch before each stretch are measured again, to check that
// the two readings meet where they should.
constexpr std::int64_t kOverlapBlocks = 2;
constexpr std::int64_t kDownsample = kFilterRate / kOutputRate;

// What ffmpeg reads of a worker's stream at a time, in bytes: its WAV reader otherwise
// hands on a few milliseconds of sound per packet, which then cost more than the sound.
// A packet may run past a segment's end: the worker's next segment is always handed out
// before the encoder can wait on this one (or its stream ends), so it never waits long.
constexpr std::string_view kPacketBytes = "262144";

// A first-pass worker: the resampler to the filter's rate that the one pass's timeline
// filter is, given the decoded stream (whose timestamps run without a gap, as the
// timeline filter made them).
std::vector<std::string> measuring_args() {
  return {"-nostdin",
          "-hide_banner",
          "-loglevel",
          "error",
          "-max_size",
          std::string(kPacketBytes),
          "-f",
          "wav",
          "-i",
          "pipe:0",
          "-af",
          fmt::format("aresample=async=1,aformat=sample_fmts=flt:sample_rates={}", kFilterRate),
          "-c:a",
          "pcm_f32le",
          // Each packet is written whole, in one call, rather than through ffmpeg's buffer
          // in pieces of 32 kB.
          "-avioflags",
          "direct",
          "-f",
          "wav",
          "pipe:1"};
}

std::expected<void, std::string> run_stage(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                                           runtime::ProcessOptions options, std::string_view what) {
  options.capture_stdout = false;
  auto run = runtime::run_process(runtime::ProcessCommand{ffmpeg, std::move(args), std::nullopt}, std::move(options));
  if (!run) return std::unexpected(run.error());
  if (run->cancelled) return std::unexpected(std::string("stopped"));
  if (!run->succeeded()) {
    const std::string why = run->stderr_text.substr(0, run->stderr_text.find('\n'));
    return std::unexpected(fmt::format("{} failed{}{}", what, why.empty() ? "" : ": ", why));
  }
  return {};
}

// One stretch as the first pass measures it.
struct MeasuredStretch {
  std::vector<FilterBlock> blocks;  // with the overlap blocks before it
  std::int64_t frames = 0;          // counted from `from`
};

}  // namespace

std::expected<MeasuredRecording, std::string> measure_recording(const std::filesystem::path& ffmpeg,
                                                                const std::filesystem::path& input,
                                                                std::span<const FilterRateStretch> stretches,
                                                                unsigned workers, const FirstFrameBlocks& first_frame,
                                                                std::stop_token stop) {
  std::vector<std::optional<MeasuredStretch>> measured(stretches.size());
  const auto worker = [&](WorkerFeed& feed, std::stop_token stopped) -> std::expected<void, std::string> {
    const std::optional<NativeFormat> format = feed.format();
    if (!format) return std::unexpected(std::string("stopped"));
    std::optional<GluedOutput> glued;
    std::optional<FilterInputMeter> meter;
    std::optional<GluedSegment> current;
    bool first_frame_told = !first_frame;
    std::string failure;
    const auto finish = [&] {
      if (!current || !meter) return;
      MeasuredStretch stretch{meter->blocks(), 0};
      const std::int64_t counted_from = std::max<std::int64_t>(0, current->from - (current->index > 0 ? kOverlapBlocks * kFilterBlock : 0));
      stretch.frames = meter->frames() - (current->from - counted_from);
      measured[current->index] = std::move(stretch);
    };
    WavStream stream([&](std::span<const float> samples, std::int64_t) {
      if (!failure.empty()) return;
      if (stream.channels() != format->channels) {
        failure = "the stream changed its channels";
        return;
      }
      if (!glued) glued.emplace(feed, kFilterRate, stream.channels());
      const auto width = static_cast<std::size_t>(stream.channels());
      const bool inside = glued->take(samples, [&](const GluedSegment& segment, std::int64_t at,
                                                   std::span<const float> piece) {
        if (!current || current->index != segment.index) {
          finish();
          current = segment;
          meter.emplace(stream.channels());
        }
        const std::int64_t counted_from =
            std::max<std::int64_t>(0, segment.from - (segment.index > 0 ? kOverlapBlocks * kFilterBlock : 0));
        const std::int64_t total = static_cast<std::int64_t>(piece.size() / width);
        // What comes before only settles the weighting; what comes after is not counted.
        const std::int64_t settle = std::clamp<std::int64_t>(counted_from - at, 0, total);
        const std::int64_t counted_end =
            segment.to ? std::clamp<std::int64_t>(*segment.to - at, settle, total) : total;
        if (settle > 0) meter->settle(piece.first(static_cast<std::size_t>(settle) * width));
        if (counted_end > settle) {
          meter->add(piece.subspan(static_cast<std::size_t>(settle) * width,
                                   static_cast<std::size_t>(counted_end - settle) * width));
        }
        constexpr auto kFirstFrameBlocks = static_cast<std::size_t>(kFilterFirstFrame / kFilterBlock);
        if (!first_frame_told && segment.index == 0 && meter->complete_blocks().size() >= kFirstFrameBlocks) {
          first_frame_told = true;
          first_frame(meter->complete_blocks().first(kFirstFrameBlocks), stream.channels());
        }
      });
      if (!inside) failure = "the stream ran past its stretches";
    });
    runtime::ProcessOptions options;
    options.stop = stopped;
    options.feed_input = [&](runtime::ChildInput& child) { feed.write(child); };
    options.on_stdout_data = [&](std::string_view bytes) { stream.feed(bytes); };
    if (auto ran = run_stage(ffmpeg, measuring_args(), std::move(options), "reading at the filter's rate");
        !ran) {
      return ran;
    }
    if (!failure.empty()) return std::unexpected(std::move(failure));
    if (stream.failed()) return std::unexpected(std::string("not a float stream"));
    if (glued && !glued->complete()) return std::unexpected(std::string("the stretch ended early"));
    finish();
    return {};
  };
  auto pass = run_segment_pass(ffmpeg, input, stretches, workers, worker,
                               [](std::size_t, std::stop_token) { return true; }, std::move(stop));
  if (!pass) return std::unexpected(std::move(pass.error()));

  // One stream throughout, every reading meeting the one before it sample for sample.
  MeasuredRecording recording{{}, 0, *pass};
  for (std::size_t k = 0; k < measured.size(); ++k) {
    if (!measured[k]) return std::unexpected(std::string("the stretch ended early"));
    const MeasuredStretch& stretch = *measured[k];
    if (stretches[k].to && stretch.frames != *stretches[k].to - stretches[k].from) {
      return std::unexpected(std::string("the stretch ended early"));
    }
    const auto overlap = static_cast<std::size_t>(k > 0 ? kOverlapBlocks : 0);
    if (stretch.blocks.size() < overlap ||
        !same_blocks(std::span(stretch.blocks).first(overlap),
                     std::span(recording.blocks).last(std::min(overlap, recording.blocks.size())))) {
      return std::unexpected(
          fmt::format("two readings of the recording do not meet at {} s", seconds_text(stretches[k].from)));
    }
    recording.blocks.insert(recording.blocks.end(), stretch.blocks.begin() + static_cast<std::ptrdiff_t>(overlap),
                            stretch.blocks.end());
    recording.frames += stretch.frames;
  }
  return recording;
}

std::expected<void, std::string> make_gained_segments(const std::filesystem::path& ffmpeg,
                                                      const std::filesystem::path& input,
                                                      std::span<const FilterRateStretch> stretches, unsigned workers,
                                                      const FilterGain& gain, const MeasuredRecording& measured,
                                                      const SegmentAdmission& admission, const GainedSegmentSink& sink,
                                                      std::stop_token stop) {
  // The filter's input times the gain, spread unchanged to every channel of the stream's
  // own layout, then the one pass's conversion of the filter's output: 192 kHz double
  // samples of that layout to 16 kHz mono float.
  const std::string graph = fmt::format(
      "[0:a]aresample=async=1,aformat=sample_fmts=dbl:sample_rates={0}[input];"
      "[1:a]pan={1:#x}|{2}[gain];[input][gain]amultiply[output]",
      kFilterRate, measured.decode.format.channel_mask, [&] {
        std::string spread;
        for (int c = 0; c < measured.decode.format.channels; ++c) spread += fmt::format("{}c{}=c0", c == 0 ? "" : "|", c);
        return spread;
      }());
  const auto worker = [&](WorkerFeed& feed, std::stop_token stopped) -> std::expected<void, std::string> {
    const std::optional<NativeFormat> format = feed.format();
    if (!format) return std::unexpected(std::string("stopped"));
    // The conversion's samples, kept where they belong to a segment's own stretch.
    GluedOutput made(feed, kOutputRate, 1);
    std::optional<std::size_t> made_segment;
    std::int64_t kept = 0;
    bool told_done = false;
    bool past_end = false;
    WavStream output([&](std::span<const float> samples, std::int64_t) {
      const bool inside = made.take(samples, [&](const GluedSegment& segment, std::int64_t at,
                                                 std::span<const float> piece) {
        if (made_segment != segment.index) {
          made_segment = segment.index;
          kept = 0;
          told_done = false;
        }
        const std::int64_t total = static_cast<std::int64_t>(piece.size());
        const std::int64_t begin = std::clamp<std::int64_t>(segment.from / kDownsample - at, 0, total);
        const std::int64_t end =
            segment.to ? std::clamp<std::int64_t>(*segment.to / kDownsample - at, begin, total) : total;
        if (end > begin) {
          sink.samples(segment.index, piece.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
          kept += end - begin;
        }
        if (!told_done && segment.to && kept == (*segment.to - segment.from) / kDownsample) {
          told_done = true;
          sink.done(segment.index);
        }
      });
      if (!inside) past_end = true;
    });
    runtime::ProcessOptions options;
    options.stop = stopped;
    options.on_stdout_data = [&](std::string_view bytes) { output.feed(bytes); };
    options.feed_input = [&](runtime::ChildInput& native) { feed.write(native); };
    // The gain of every frame the worker is given, segment by segment.
    options.feed_second_input = [&](runtime::ChildInput& gains) {
      constexpr std::uint32_t kCentre = 0x4;
      if (!gains.write(float_wav_header(1, kCentre, kFilterRate, 64))) return;
      std::vector<double> values(std::size_t{1} << 15);
      for (std::size_t k = 0;; ++k) {
        const std::optional<GluedSegment> segment = feed.segment(k, gains.child_ended());
        if (!segment) return;
        const std::int64_t end = segment->glued_to.value_or(gain.frames());
        for (std::int64_t at = segment->glued_from; at < end;) {
          const auto count = static_cast<std::size_t>(std::min<std::int64_t>(end - at, std::ssize(values)));
          for (std::size_t i = 0; i < count; ++i) values[i] = gain.at(at + static_cast<std::int64_t>(i));
          if (!gains.write(std::string_view(reinterpret_cast<const char*>(values.data()), count * sizeof(double)))) {
            return;
          }
          at += static_cast<std::int64_t>(count);
        }
      }
    };
    auto ran = run_stage(ffmpeg,
                         {"-nostdin", "-hide_banner", "-loglevel", "error", "-max_size", std::string(kPacketBytes),
                          "-f", "wav", "-i", "pipe:0", "-max_size", std::string(kPacketBytes), "-f", "wav", "-i",
                          "pipe:3", "-filter_complex", graph, "-map", "[output]", "-ar", std::to_string(kOutputRate),
                          "-ac", "1", "-c:a", "pcm_f32le", "-avioflags", "direct", "-f", "wav", "pipe:1"},
                         std::move(options), "the conversion to 16 kHz");
    if (!ran) return ran;
    if (past_end) return std::unexpected(std::string("the conversion ran past its stretches"));
    if (output.failed()) return std::unexpected(std::string("not a float stream"));
    if (!made.complete()) return std::unexpected(std::string("the conversion ended early"));
    // The last segment is whole once its conversion has ended.
    if (made_segment && !stretches[*made_segment].to) sink.done(*made_segment);
    return {};
  };
  auto pass = run_segment_pass(ffmpeg, input, stretches, workers, worker, admission, std::move(stop));
  if (!pass) return std::unexpected(std::move(pass.error()));
  if (pass->native_frames != measured.decode.native_frames || pass->native_hash != measured.decode.native_hash) {
    return std::unexpected(std::string("the recording decoded otherwise the second time"));
  }
  return {};
}

}  // namespace vexorant::commands::loudness_conversion
