// The three ffprobe runs differ in their arguments, in what they read and in how strict
// they are: the preflight and the media info fail with a text, the page's probe never.
#include "media/media_probe.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "json/member_lookup.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "media/media_tool_paths.hpp"
#include "media/number_text.hpp"
#include "runtime/process.hpp"
#include "utils/regular_file.hpp"
#include "utils/sidecars/sidecar_failure.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::media {

namespace {

// The probe reports under the speech steps' target: its lines are read as part of a
// transcription's log, wherever the probe is asked for.
constexpr std::string_view log_target = "vexorant_lib::commands::transcription_core";

// Decimal digits with at most one leading "+", within 32 bits.
std::optional<std::uint32_t> parse_rate(std::string_view text) {
  // from_chars takes no plus sign itself, so one is removed here: "+48000" gives 48000, while
  // "++48000" fails at the second sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "44100Hz" stops before its end, and "4294967296" is one past
  // the 32-bit range, so both give no rate.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The result points into the given JSON and is usable only while that value lives; it is null when
// either member is missing.
const nlohmann::json* format_duration(const nlohmann::json& output) {
  const nlohmann::json* format = json::member(output, "format");
  return format ? json::member(*format, "duration") : nullptr;
}

// An error means that the run gave no result at all. A run that ended badly still comes back as a
// result, so callers test succeeded() as well.
std::expected<runtime::ProcessResult, std::string> run_ffprobe(const std::string& ffprobe,
                                                               std::vector<std::string> args,
                                                               std::stop_token stop = {}) {
  return runtime::run_process(runtime::ProcessCommand{ffprobe, std::move(args), std::nullopt},
                              runtime::ProcessOptions{.stop = std::move(stop)});
}

std::expected<nlohmann::json, std::string> parse_output(const std::string& text) {
  // Parsed by our reader for its positioned error texts, then taken as a value.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    // The text is read a second time only after the first parse has failed. Should this reader
    // accept what the other refused, there is no positioned error to pass on and the general text
    // is used.
    auto doc = json::Document::parse_borrowed(text);
    return std::unexpected(doc ? std::string("invalid JSON") : doc.error());
  }
  return value;
}

}  // namespace

// Does not fail on missing members: whatever is absent or unusable keeps the default of its
// MediaInfo field. A duration of "12.5" gives 12.5, whereas "-3" or a JSON number gives 0.
MediaInfo read_media_info(const nlohmann::json& output) {
  MediaInfo info;
  if (const nlohmann::json* duration = format_duration(output); duration && duration->is_string()) {
    // A negative length is as unusable as an unreadable one: chunk planning takes it as is.
    const double seconds = parse_decimal_float(duration->get_ref<const std::string&>()).value_or(0.0);
    info.duration = std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0;
  }
  const nlohmann::json* streams = json::member(output, "streams");
  if (!streams || !streams->is_array()) return info;
  bool first_audio = true;
  for (const nlohmann::json& stream : *streams) {
    const nlohmann::json* type = json::member(stream, "codec_type");
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "audio") continue;
    // The start time comes from the first audio stream alone. When that stream has none,
    // audio_start stays empty, even if a later audio stream gives one.
    if (first_audio) {
      first_audio = false;
      const nlohmann::json* start = json::member(stream, "start_time");
      if (start && start->is_string()) info.audio_start = parse_decimal_float(start->get_ref<const std::string&>());
    }
    const nlohmann::json* rate = json::member(stream, "sample_rate");
    // A stream without a usable rate does not end the search. With a first audio stream that
    // starts at "0.021" but has no rate, and a second one at "48000", the result is a start of
    // 0.021 and a rate of 48000.
    if (!rate || !rate->is_string()) continue;
    if (auto parsed = parse_rate(rate->get_ref<const std::string&>())) {
      info.sample_rate = *parsed;
      break;
    }
  }
  return info;
}

// Unlike read_media_info, this keeps apart an unknown length and a zero one, and it lets a
// negative value through: "-3.0" gives -3.0 here and 0 there.
std::optional<double> read_probe_duration(const nlohmann::json& output) {
  const nlohmann::json* duration = format_duration(output);
  if (!duration) return std::nullopt;
  std::optional<double> seconds;
  // A duration that is neither a number nor a text, such as a JSON null, matches neither case and
  // leaves the result empty.
  if (duration->is_number()) seconds = duration->get<double>();
  if (duration->is_string()) seconds = parse_decimal_float(duration->get_ref<const std::string&>());
  // A text beyond a double's range reads as infinity, which is no length the page can show.
  if (seconds && !std::isfinite(*seconds)) return std::nullopt;
  return seconds;
}

std::expected<MediaInfo, std::string> probe_media_info(std::string_view path, std::stop_token stop) {
  auto ffprobe = utils::get_ffprobe_path();
  if (!ffprobe) return std::unexpected(std::move(ffprobe.error()));
  // The same text as for an ffprobe run that ends badly, so the caller sees one kind of failure
  // for a file that cannot be probed.
  if (!utils::is_regular_file(std::string(path))) return std::unexpected(std::string("FFprobe execution failed"));
  auto run = run_ffprobe(
      *ffprobe,
      {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", media_tool_path_argument(path)},
      std::move(stop));
  if (!run) return std::unexpected("FFprobe invocation failed: " + run.error());
  if (!run->succeeded()) return std::unexpected(std::string("FFprobe execution failed"));
  auto output = parse_output(run->stdout_text);
  // Only unreadable JSON fails at this point. Readable output without a duration or streams still
  // succeeds, with the defaults.
  if (!output) return std::unexpected("Failed to parse FFprobe output: " + output.error());
  return read_media_info(*output);
}

std::expected<std::size_t, std::string> probe_audio_streams(std::string_view path, std::stop_token stop) {
  auto ffprobe = utils::get_ffprobe_path();
  if (!ffprobe) return std::unexpected(std::move(ffprobe.error()));
  if (!utils::is_regular_file(std::string(path))) {
    // No process ran, so there is no exit code and no error output to describe.
    return std::unexpected(utils::describe_binary_failure("ffprobe audio stream probe", std::nullopt, {}));
  }
  auto run = run_ffprobe(*ffprobe,
                         {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "json",
                          media_tool_path_argument(path)},
                         std::move(stop));
  if (!run) return std::unexpected("FFprobe invocation failed: " + run.error());
  if (!run->succeeded()) {
    return std::unexpected(
        utils::describe_binary_failure("ffprobe audio stream probe", run->exit_code, run->stderr_text));
  }
  auto output = parse_output(run->stdout_text);
  if (!output) return std::unexpected("Failed to parse FFprobe audio stream output: " + output.error());
  const nlohmann::json* streams = json::member(*output, "streams");
  // The arguments select audio streams only, so the array's size is the count and no codec type
  // needs checking. A missing or malformed list counts as 0 and ends in the missing-audio error
  // below.
  const std::size_t count = streams && streams->is_array() ? streams->size() : 0;
  logger::info(log_target, "[Sub:Transcribe] ffprobe audio_stream_count={}", count);
  if (count == 0) {
    logger::warn(log_target, "[Sub:Transcribe] Audio preflight failed error_code={}", media_audio_stream_missing);
    // The text begins with the code, so that a caller can recognise this case by its prefix among
    // the other failures.
    return std::unexpected(fmt::format("{}: input media has no audio stream", media_audio_stream_missing));
  }
  return count;
}

// Size and duration are learned independently: a missing ffprobe or a failed run still leaves the
// size in the reply, and the reply is ok in every case.
json::ApiResponse<model::ProbeMediaResponse> probe_media(std::string_view path) {
  model::ProbeMediaResponse response;
  // The length the metadata gives, for any kind of entry, links followed.
  if (struct stat info{}; ::stat(std::string(path).c_str(), &info) == 0) {
    response.file_size = static_cast<std::uint64_t>(info.st_size);
  }

  auto ffprobe = utils::get_ffprobe_path();
  // The stat above also takes directories and devices, so a path can get a size here and still be
  // kept from ffprobe.
  if (ffprobe && utils::is_regular_file(std::string(path))) {
    auto run = run_ffprobe(
        *ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "json", media_tool_path_argument(path)});
    if (run && run->succeeded()) {
      // The parser refuses malformed UTF-8, so the output is repaired first. The two stricter
      // probes parse the output as it came and report a failure instead.
      const nlohmann::json output = nlohmann::json::parse(json::utf8::repaired(run->stdout_text), nullptr, false);
      if (!output.is_discarded()) response.duration = read_probe_duration(output);
    }
  }
  return json::ApiResponse<model::ProbeMediaResponse>::ok(std::move(response));
}

}  // namespace vexorant::media
