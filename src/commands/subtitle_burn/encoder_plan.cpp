// Encoder names, quality and bitrate plans, and encoder options.
#include "commands/subtitle_burn/encoder_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "commands/subtitle_burn/text_split.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

using model::BurnInVideoCodec;

// Used only when the options carry no quality mode. Balanced leaves the switch and takes the 23 at
// the end.
std::uint8_t crf_of(model::BurnInQuality quality) {
  switch (quality) {
    case model::BurnInQuality::quality:
      return 20;
    case model::BurnInQuality::small:
      return 28;
    case model::BurnInQuality::balanced:
      break;
  }
  return 23;
}

// Truncation toward zero into 64 bits: negative gives 0, too large the largest value.
std::uint64_t truncate_u64(double value) {
  // Written as a negated test so that NaN gives 0 too; `value <= 0.0` would let NaN through to the
  // cast, which is undefined for it.
  if (!(value > 0.0)) return 0;
  // The limit is 2 to the 64th, which a double holds exactly, unlike the largest 64-bit integer.
  // Casting a value at or above it is undefined, so this test has to come before the cast.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Whole frames per second, from 1 to 4294967295: 29.97 gives 30 and 23.976 gives 24. An unknown
// rate counts as 30, but a known one that is zero, negative or NaN counts as 1.
std::uint64_t rounded_frame_rate(std::optional<double> frame_rate) {
  if (!frame_rate) return 30;
  const double rounded = std::round(*frame_rate);
  if (std::isnan(rounded) || rounded < 1.0) return 1;
  return std::min<double>(rounded, 4294967295.0);
}

// The steps are inclusive pixel counts, tested from the largest down. 1920x1080 is exactly
// 2,073,600 and meets its step, while 1920x800 is 1,536,000 and falls to the next one. The rate is
// already rounded, so 30.4 is still slow and 30.5 is fast. Below 921,600 pixels the rate makes no
// difference.
std::uint64_t base_bits_per_second(std::uint64_t pixels, std::uint64_t fps) {
  const bool fast = fps >= 31;
  if (pixels >= 8'294'400) return fast ? 25'000'000 : 18'000'000;
  if (pixels >= 3'686'400) return fast ? 12'000'000 : 8'000'000;
  if (pixels >= 2'073'600) return fast ? 6'000'000 : 4'500'000;
  if (pixels >= 921'600) return fast ? 3'500'000 : 2'500'000;
  return 1'500'000;
}

}  // namespace

std::string_view encoder_name(BurnEncoderFamily family, BurnInVideoCodec codec) {
  const bool hevc = codec == BurnInVideoCodec::h265;
  switch (family) {
    case BurnEncoderFamily::VideoToolbox:
      return hevc ? "hevc_videotoolbox" : "h264_videotoolbox";
    case BurnEncoderFamily::Nvenc:
      return hevc ? "hevc_nvenc" : "h264_nvenc";
    case BurnEncoderFamily::Qsv:
      return hevc ? "hevc_qsv" : "h264_qsv";
    case BurnEncoderFamily::Amf:
      return hevc ? "hevc_amf" : "h264_amf";
    case BurnEncoderFamily::Software:
      break;
  }
  return hevc ? "libx265" : "libx264";
}

std::uint8_t select_crf(const model::BurnInOptions& options) {
  // A quality mode wins over `quality`, which is then not looked at.
  if (!options.quality_mode) return crf_of(options.quality);
  switch (*options.quality_mode) {
    case model::BurnInQualityMode::balanced:
      return 23;
    case model::BurnInQualityMode::quality:
      return 20;
    case model::BurnInQualityMode::small:
      return 28;
    case model::BurnInQualityMode::custom:
      break;
  }
  // A custom factor outside the range is moved to its nearer end: 10 gives 18 and 40 gives 30.
  return options.crf ? std::clamp<std::uint8_t>(*options.crf, 18, 30) : 23;
}

VideoBitratePlan plan_video_bitrate(BurnInVideoCodec codec, const VideoGeometry& video) {
  const std::uint64_t fps = rounded_frame_rate(video.frame_rate);
  // The cast comes first so that the product is made in 64 bits; two 32-bit factors could wrap.
  // Each missing side is filled in on its own, so a width of 1280 with no height counts as
  // 1280x1080.
  const std::uint64_t pixels = static_cast<std::uint64_t>(video.width.value_or(1920)) * video.height.value_or(1080);
  const double factor = codec == BurnInVideoCodec::h265 ? 0.65 : 1.0;
  // For 1920x1080 at 30 fps in H.265, 4,500,000 is scaled to 2,925,000, the target is 2,340,000
  // and the maximum 3,510,000. The plan then reads "2340k", "3510k" and "4680k", with 15 frames
  // between keyframes.
  const std::uint64_t scaled = truncate_u64(static_cast<double>(base_bits_per_second(pixels, fps)) * factor);
  const std::uint64_t target = truncate_u64(static_cast<double>(scaled) * 0.8);
  const std::uint64_t maxrate = truncate_u64(static_cast<double>(target) * 1.5);
  // The values fill the struct by position and are all strings, so a swapped pair would still
  // compile. Dividing the target by 500 instead of 1000 gives twice its kbit/s for the buffer.
  return VideoBitratePlan{
      std::to_string(target / 1000) + "k",
      std::to_string(maxrate / 1000) + "k",
      std::to_string(target / 500) + "k",
      std::to_string(std::max<std::uint64_t>(fps / 2, 12)),
  };
}

// `crf` and the preset option reach only the software branch and the plan's rates only the
// hardware ones, but the plan's keyframe interval is used by every family, so software encoding
// needs a filled plan as well.
void push_encoder_args(std::vector<std::string>& args, BurnEncoderFamily family, const model::BurnInOptions& options,
                       const std::string& crf, const VideoBitratePlan& plan) {
  const bool hevc = options.video_codec == BurnInVideoCodec::h265;
  const std::string profile = hevc ? "main" : "high";
  auto add = [&args](std::initializer_list<std::string> more) { args.insert(args.end(), more); };
  auto add_rates = [&] { add({"-b:v", plan.target, "-maxrate", plan.maxrate, "-bufsize", plan.bufsize}); };
  switch (family) {
    case BurnEncoderFamily::Software:
      // Any preset other than medium is run as "veryfast".
      add({"-preset", options.preset == model::BurnInEncoderPreset::medium ? "medium" : "veryfast", "-crf", crf,
           "-profile:v", profile, "-g", plan.gop, "-bf", "2", "-pix_fmt", "yuv420p"});
      if (!hevc) add({"-level", "4.1", "-refs", "4"});
      return;
    case BurnEncoderFamily::VideoToolbox:
      add_rates();
      add({"-allow_sw", "1", "-profile:v", profile, "-g", plan.gop, "-pix_fmt", "yuv420p"});
      if (!hevc) add({"-bf", "2"});
      return;
    case BurnEncoderFamily::Nvenc:
      add({"-preset", "p5"});
      add_rates();
      add({"-profile:v", profile, "-g", plan.gop, "-bf", "2", "-pix_fmt", "yuv420p"});
      return;
    case BurnEncoderFamily::Qsv:
      add_rates();
      add({"-preset", "slow", "-profile:v", profile, "-g", plan.gop, "-bf", "2", "-pix_fmt", "yuv420p"});
      return;
    case BurnEncoderFamily::Amf:
      add({"-quality", "balanced"});
      add_rates();
      add({"-profile:v", profile, "-g", plan.gop, "-pix_fmt", "yuv420p"});
      return;
  }
}

// In a line such as " V....D h264_nvenc NVIDIA encoder" the first column holds flags and the
// second the name. The whole column is compared, so "h264" does not match "h264_nvenc", nor does a
// name that only appears in a description.
bool ffmpeg_lists_name(std::string_view listing, std::string_view name) {
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    // A last line without a line feed runs to the end of the listing; `start` then passes the size
    // and the loop ends.
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::vector<std::string_view> parts = split_white_space(line);
    if (parts.size() >= 2 && parts[1] == name) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace vexorant::commands::subtitle_burn
