// The ffprobe run of burn-in and the reading of its JSON.
#include "commands/subtitle_burn/video_probe.hpp"

#include <cmath>

#include "json/member_lookup.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/process.hpp"
#include "utils/decimal_number.hpp"
#include "utils/regular_file.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

using json::member;

// A JSON number of any kind, or a text that reads whole as a decimal number.
std::optional<double> number_or_numeric_text(const nlohmann::json* value) {
  // A null pointer stands for an absent member, so callers can pass the result of a lookup
  // straight in. Booleans, arrays, objects and JSON null fall through to no value.
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  // The type test has to come first: get_ref for a string throws on a JSON value of another type.
  if (value->is_string()) return utils::parse_decimal_number(value->get_ref<const std::string&>());
  return std::nullopt;
}

// Keeps the rule that a present duration is finite. Treating infinity and NaN as absent also lets
// the caller turn to its second source for the duration.
std::optional<double> finite_duration(const nlohmann::json* value) {
  const auto duration = number_or_numeric_text(value);
  if (!duration || !std::isfinite(*duration)) return std::nullopt;
  return duration;
}

bool has_codec_type(const nlohmann::json& stream, std::string_view type) {
  const nlohmann::json* codec_type = member(stream, "codec_type");
  return codec_type && codec_type->is_string() && codec_type->get_ref<const std::string&>() == type;
}

// A whole, non-negative JSON number below 2^32.
std::optional<std::uint32_t> pixel_count(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  // Tested before the signed case because is_number_integer is true for unsigned numbers too, and
  // a value beyond the int64 range would come out of the signed read changed. A floating-point
  // number such as 1920.0 matches neither branch and gives no count.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number <= 0xFFFFFFFFULL) return static_cast<std::uint32_t>(number);
  } else if (value->is_number_integer()) {
    // The JSON parser stores non-negative integers as unsigned, so what arrives here is a negative
    // number, which is refused, or a signed value that code put into the JSON.
    const auto number = value->get<std::int64_t>();
    if (number >= 0 && number <= 0xFFFFFFFFLL) return static_cast<std::uint32_t>(number);
  }
  return std::nullopt;
}

// "numerator/denominator" texts; no rate for a zero denominator.
std::optional<double> rate_of(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // "30000/1001" is cut into 30000 and 1001 and gives about 29.97; a text without a slash, such as
  // "25", gives no rate.
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto numerator = utils::parse_decimal_number(std::string_view(text).substr(0, slash));
  const auto denominator = utils::parse_decimal_number(std::string_view(text).substr(slash + 1));
  // "0/0" ends here, before the division. "0/1" passes and gives 0, so a rate that is present need
  // not be positive.
  if (!numerator || !denominator || *denominator == 0.0) return std::nullopt;
  return *numerator / *denominator;
}

}  // namespace

// Reads the container first, then makes one pass over the streams, and fills size and rate only
// when a video stream turned up. An audio file thus still reports its duration and has_audio, with
// has_video left false.
VideoMetadata parse_ffprobe_video_info(const nlohmann::json& output) {
  VideoMetadata metadata;
  const nlohmann::json* format = member(output, "format");
  metadata.duration = finite_duration(format ? member(*format, "duration") : nullptr);

  const nlohmann::json* streams = member(output, "streams");
  const nlohmann::json* video = nullptr;
  if (streams && streams->is_array()) {
    for (const nlohmann::json& stream : *streams) {
      if (has_codec_type(stream, "audio")) metadata.has_audio = true;
      // The first video stream wins, but the loop runs on, since an audio stream may come after
      // it.
      if (video == nullptr && has_codec_type(stream, "video")) video = &stream;
    }
  }
  // The stream's own duration is a second choice, asked for only when the container's is absent,
  // unreadable or not finite.
  if (!metadata.duration && video) metadata.duration = finite_duration(member(*video, "duration"));
  if (!video) return metadata;

  metadata.has_video = true;
  metadata.width = pixel_count(member(*video, "width"));
  metadata.height = pixel_count(member(*video, "height"));
  // The presence of the average rate decides which member is read, not whether its text yields a
  // rate.
  if (const nlohmann::json* average = member(*video, "avg_frame_rate")) {
    metadata.frame_rate = rate_of(*average);
  } else if (const nlohmann::json* real = member(*video, "r_frame_rate")) {
    metadata.frame_rate = rate_of(*real);
  }
  return metadata;
}

std::expected<VideoMetadata, std::string> probe_video_metadata(std::string_view path, std::stop_token stop) {
  auto ffprobe = utils::get_ffprobe_path();
  if (!ffprobe) return std::unexpected(std::move(ffprobe.error()));
  // The burn-in's own input check refuses anything but a regular file, but the file may
  // have been replaced since.
  if (!utils::is_regular_file(std::string(path))) return std::unexpected(std::string("Failed to read video metadata"));
  runtime::ProcessOptions options;
  // Every ffprobe failure is reported with one fixed text, so its error output would have no
  // reader.
  options.capture_stderr = false;
  options.stop = std::move(stop);
  auto run = runtime::run_process(runtime::ProcessCommand{*ffprobe,
                                                          {"-v", "error", "-print_format", "json", "-show_format",
                                                           "-show_streams", media::media_tool_path_argument(path)},
                                                          std::nullopt},
                                  std::move(options));
  // Covers a process that could not be run and one that ended badly; whatever such a run printed
  // is not parsed.
  if (!run || !run->succeeded()) return std::unexpected(std::string("Failed to read video metadata"));
  // The last argument turns exceptions off: malformed text gives a discarded value, tested next,
  // instead of a throw.
  const nlohmann::json output = nlohmann::json::parse(run->stdout_text, nullptr, false);
  if (output.is_discarded()) return std::unexpected(std::string("Invalid ffprobe output"));
  return parse_ffprobe_video_info(output);
}

}  // namespace vexorant::commands::subtitle_burn
