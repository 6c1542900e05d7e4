#include "commands/loudness_conversion/filter_rate_audio.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "media/media_timeline_filter.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/linked_stop.hpp"
#include "runtime/process.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// Whole seconds of history before every stretch read: a start on a whole second keeps
// the resampler on the phase a read from the start has, whatever the recording's rate.
constexpr std::int64_t kHistory = 2 * kFilterRate;
// How far past its end a stretch is read, so that nothing it needs is cut short.
constexpr std::int64_t kTail = 2 * kFilterBlock;
// What the conversion to 16 kHz needs of the gained samples before a stretch.
constexpr std::int64_t kLead = kFilterBlock;
constexpr std::int64_t kDownsample = kFilterRate / kOutputRate;
// How many of a stretch's first blocks are checked against its measured reading.
constexpr std::int64_t kCheckedBlocks = 2;
// The speaker masks of a stream that names none: its channels in their usual places.
constexpr std::uint32_t kMonoMask = 0x4;
constexpr std::uint32_t kStereoMask = 0x3;
// What ffmpeg takes of the gained samples at a time. Its raw sample reader hands on
// 5 ms of 192 kHz audio per packet, and the packets then cost more than the conversion;
// its WAV reader takes this size when asked.
constexpr int kGainedPacketBytes = 1 << 18;

std::int64_t read_start(std::int64_t from) { return from >= kHistory ? from - kHistory : 0; }

// The reading ffmpeg makes of the recording: the conversion's own timeline filter, then
// the filter's rate and sample format, as a float WAV stream. The recording is decoded
// from its start even for a stretch far into it: some decoders fill bands with noise
// from a generator that runs through the whole stream (AAC's noise substitution), so a
// decode that seeks gives other samples than the one pass reads. What comes before the
// stretch's history is dropped before it is resampled when the sound starts at the start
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

// Takes ffmpeg's float WAV stream apart as it arrives: the header once, then whole
// frames of samples.
class WavStream {
 public:
  using Frames = std::function<void(std::span<const float> interleaved, std::int64_t first_frame)>;
  explicit WavStream(Frames frames) : frames_(std::move(frames)) {}

  void feed(std::string_view bytes) {
    if (failed_) return;
    if (channels_ == 0) {
      pending_.append(bytes);
      if (!read_header()) return;
      bytes = {};
    }
    // The samples are copied once, from what was left of the last piece (less than a
    // frame, after the header) and from this one.
    const std::size_t frame_bytes = static_cast<std::size_t>(channels_) * sizeof(float);
    const std::size_t whole = (pending_.size() + bytes.size()) / frame_bytes * frame_bytes;
    if (whole == 0) {
      pending_.append(bytes);
      return;
    }
    samples_.resize(whole / sizeof(float));
    auto* out = reinterpret_cast<char*>(samples_.data());
    const std::size_t from_pending = std::min(pending_.size(), whole);
    if (from_pending > 0) std::memcpy(out, pending_.data(), from_pending);
    if (whole > from_pending) std::memcpy(out + from_pending, bytes.data(), whole - from_pending);
    if (from_pending < pending_.size()) {
      pending_.erase(0, from_pending);
      pending_.append(bytes);
    } else {
      pending_.assign(bytes.substr(whole - from_pending));
    }
    const auto count = static_cast<std::int64_t>(whole / frame_bytes);
    frames_(samples_, read_);
    read_ += count;
  }

  int channels() const { return channels_; }
  std::uint32_t channel_mask() const { return channel_mask_; }
  std::int64_t frames() const { return read_; }
  bool failed() const { return failed_; }

 private:
  static std::uint32_t u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
  }
  static std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  }
  // False while the header is still incomplete, or when it is not the float stream asked
  // for (then nothing more is read).
  bool read_header() {
    const std::string_view bytes = pending_;
    if (bytes.size() < 12) return false;
    if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return fail();
    std::size_t at = 12;
    bool format_seen = false;
    while (at + 8 <= bytes.size()) {
      const std::string_view id = bytes.substr(at, 4);
      const std::uint32_t size = u32(bytes, at + 4);
      if (id == "data") {
        if (!format_seen) return fail();
        pending_.erase(0, at + 8);
        return true;
      }
      if (at + 8 + size > bytes.size()) return false;
      if (id == "fmt ") {
        if (size < 16) return fail();
        const std::size_t f = at + 8;
        const std::uint16_t format = u16(bytes, f);
        const int channels = u16(bytes, f + 2);
        const std::uint16_t bits = u16(bytes, f + 14);
        std::uint32_t mask = 0;
        bool is_float = format == 3;
        if (format == 0xFFFE && size >= 40) {
          mask = u32(bytes, f + 20);
          is_float = u16(bytes, f + 24) == 3;
        }
        if (!is_float || bits != 32 || channels < 1) return fail();
        // Without a channel mask (or with one that does not name every channel) the one
        // pass's mix to mono is not known here.
        if (mask == 0 ? channels > 2 : std::popcount(mask) != channels) return fail();
        channels_ = channels;
        channel_mask_ = mask != 0 ? mask : (channels == 1 ? kMonoMask : kStereoMask);
        format_seen = true;
      }
      at += 8 + size + (size % 2);
    }
    return false;
  }
  bool fail() {
    failed_ = true;
    return false;
  }

  Frames frames_;
  std::string pending_;
  std::vector<float> samples_;
  int channels_ = 0;
  std::uint32_t channel_mask_ = 0;
  std::int64_t read_ = 0;
  bool failed_ = false;
};

void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

// The header of a WAV stream of 64-bit float samples at the filter's rate, with the
// stream's own speaker mask, whose length is not known: a data size of 0 tells ffmpeg to
// read to the end.
std::string gained_wav_header(int channels, std::uint32_t channel_mask) {
  const auto width = static_cast<std::uint32_t>(channels);
  const auto frame_bytes = static_cast<std::uint32_t>(width * sizeof(double));
  std::string header = "RIFF";
  put_u32(header, 0);
  header += "WAVEfmt ";
  put_u32(header, 40);
  put_u16(header, 0xFFFE);  // extensible: the speaker mask follows
  put_u16(header, width);
  put_u32(header, kFilterRate);
  put_u32(header, static_cast<std::uint32_t>(kFilterRate) * frame_bytes);
  put_u16(header, frame_bytes);
  put_u16(header, 64);
  put_u16(header, 22);
  put_u16(header, 64);
  put_u32(header, channel_mask);
  // The IEEE float sub-format.
  put_u32(header, 3);
  for (const unsigned char byte : {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
    header.push_back(static_cast<char>(byte));
  }
  header += "data";
  put_u32(header, 0);
  return header;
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

std::int64_t gained_stretch_lead(std::int64_t from) { return std::min(from, kLead) / kDownsample; }

std::expected<MeasuredStretch, std::string> measure_filter_stretch(const std::filesystem::path& ffmpeg,
                                                                   const FilterRateInput& input,
                                                                   const FilterRateStretch& stretch,
                                                                   std::int64_t overlap, std::stop_token stop,
                                                                   const FirstFrameBlocks& first_frame) {
  const std::int64_t start = read_start(stretch.from);
  const std::int64_t counted_from = std::max<std::int64_t>(0, stretch.from - overlap * kFilterBlock);
  std::optional<FilterInputMeter> meter;
  bool first_frame_told = !first_frame || stretch.from > 0;
  WavStream stream([&](std::span<const float> samples, std::int64_t first) {
    const auto channels = static_cast<std::size_t>(stream.channels());
    if (!meter) meter.emplace(stream.channels());
    std::int64_t at = start + first;
    std::size_t offset = 0;
    const std::size_t total = samples.size() / channels;
    // History only settles the weighting.
    if (at < counted_from) {
      const auto settle = static_cast<std::size_t>(std::min<std::int64_t>(counted_from - at, static_cast<std::int64_t>(total)));
      meter->settle(samples.first(settle * channels));
      offset = settle;
      at += static_cast<std::int64_t>(settle);
    }
    std::size_t counted = total - offset;
    if (stretch.to) {
      counted = static_cast<std::size_t>(std::clamp<std::int64_t>(*stretch.to - at, 0, static_cast<std::int64_t>(counted)));
    }
    if (counted > 0) meter->add(samples.subspan(offset * channels, counted * channels));
    constexpr auto kFirstFrameBlocks = static_cast<std::size_t>(kFilterFirstFrame / kFilterBlock);
    if (!first_frame_told && meter->complete_blocks().size() >= kFirstFrameBlocks) {
      first_frame_told = true;
      first_frame(meter->complete_blocks().first(kFirstFrameBlocks), stream.channels());
    }
  });
  if (auto read = run_reader(ffmpeg, read_args(input, stretch.from, stretch.to), stream, stop); !read) {
    return std::unexpected(std::move(read.error()));
  }
  MeasuredStretch measured;
  measured.channels = stream.channels();
  measured.channel_mask = stream.channel_mask();
  if (meter) {
    measured.blocks = meter->blocks();
    measured.frames = meter->frames() - (stretch.from - counted_from);
  }
  if (measured.frames < 0 || (stretch.to && measured.frames != *stretch.to - stretch.from)) {
    return std::unexpected(std::string("the stretch ended early"));
  }
  return measured;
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

std::expected<void, std::string> write_gained_stretch(const std::filesystem::path& ffmpeg,
                                                      const FilterRateInput& input,
                                                      const FilterRateStretch& stretch, const FilterGain& gain,
                                                      std::uint32_t channel_mask, int channels,
                                                      std::span<const FilterBlock> measured,
                                                      const std::filesystem::path& part, std::stop_token stop) {
  const std::int64_t start = read_start(stretch.from);
  const std::int64_t gained_from = stretch.from - std::min(stretch.from, kLead);
  const std::int64_t gained_to = stretch.to ? *stretch.to + kTail : gain.frames();
  const auto width = static_cast<std::size_t>(channels);
  const auto first_block = std::min(measured.size(), static_cast<std::size_t>(stretch.from / kFilterBlock));
  const std::span<const FilterBlock> expected =
      measured.subspan(first_block, std::min<std::size_t>(measured.size() - first_block, kCheckedBlocks));
  std::optional<std::string> failure;
  runtime::LinkedStop stop_reading{stop};

  runtime::ProcessOptions encode;
  encode.capture_stdout = false;
  encode.stop = stop;
  encode.feed_input = [&](runtime::ChildInput& child) {
    const runtime::StopForward ended(child.child_ended(), stop_reading.source());
    FilterInputMeter check(channels);
    std::vector<double> gained;
    if (!child.write(gained_wav_header(channels, channel_mask))) {
      failure = "the conversion to 16 kHz stopped";
      return;
    }
    const std::int64_t checked_to = stretch.from + kCheckedBlocks * kFilterBlock;
    WavStream stream([&](std::span<const float> samples, std::int64_t first) {
      if (failure) return;
      if (stream.channels() != channels) {
        failure = "the stream changed its channels";
        stop_reading.request_stop();
        return;
      }
      const std::int64_t at = start + first;
      const std::int64_t total = static_cast<std::int64_t>(samples.size() / width);
      // The first blocks of the stretch, read again, must be the ones measured.
      const std::int64_t settle_end = std::clamp<std::int64_t>(stretch.from - at, 0, total);
      const std::int64_t check_end = std::clamp<std::int64_t>(checked_to - at, 0, total);
      if (settle_end > 0) check.settle(samples.first(static_cast<std::size_t>(settle_end) * width));
      if (check_end > settle_end) {
        check.add(samples.subspan(static_cast<std::size_t>(settle_end) * width,
                                  static_cast<std::size_t>(check_end - settle_end) * width));
        if (check.frames() == std::min(checked_to, gain.frames()) - stretch.from) {
          const auto read = check.blocks();
          if (!same_blocks(read, expected.first(std::min(expected.size(), read.size())))) {
            failure = "the stretch was not read where it starts";
            stop_reading.request_stop();
            return;
          }
        }
      }
      const std::int64_t begin = std::clamp<std::int64_t>(gained_from - at, 0, total);
      const std::int64_t end = std::clamp<std::int64_t>(gained_to - at, 0, total);
      if (end <= begin) return;
      gained.resize(static_cast<std::size_t>(end - begin) * width);
      for (std::int64_t i = begin; i < end; ++i) {
        const double g = gain.at(at + i);
        for (std::size_t c = 0; c < width; ++c) {
          gained[static_cast<std::size_t>(i - begin) * width + c] =
              static_cast<double>(samples[static_cast<std::size_t>(i) * width + c]) * g;
        }
      }
      if (!child.write(std::string_view(reinterpret_cast<const char*>(gained.data()), gained.size() * sizeof(double)))) {
        failure = "the conversion to 16 kHz stopped";
        stop_reading.request_stop();
      }
    });
    if (auto read = run_reader(ffmpeg, read_args(input, stretch.from, stretch.to), stream, stop_reading.get_token());
        !read && !failure) {
      failure = read.error();
    }
    // The resampler looks a millisecond past the stretch; the tail read gives it that.
    const std::int64_t needed = stretch.to ? *stretch.to + kTail / 2 : gain.frames();
    if (!failure && stream.frames() + start < std::min(needed, gain.frames())) failure = "the stretch ended early";
  };
  // The one pass's own conversion of the filter's output: 192 kHz double samples of the
  // stream's layout to 16 kHz mono float. The samples go in as a WAV stream, whose reader
  // takes them in large packets.
  auto run = runtime::run_process(
      runtime::ProcessCommand{ffmpeg,
                              {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-max_size",
                               std::to_string(kGainedPacketBytes), "-f", "wav", "-i", "pipe:0", "-ar", std::to_string(kOutputRate), "-ac",
                               "1", "-f", "f32le", media::media_tool_path_argument(part.string())},
                              std::nullopt},
      std::move(encode));
  if (failure) return std::unexpected(std::move(*failure));
  if (!run) return std::unexpected(run.error());
  if (run->cancelled) return std::unexpected(std::string("stopped"));
  if (!run->succeeded()) return std::unexpected(std::string("the conversion to 16 kHz failed"));
  return {};
}

}  // namespace vexorant::commands::loudness_conversion
