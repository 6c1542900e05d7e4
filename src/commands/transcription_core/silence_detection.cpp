// The silencedetect run and the reading of its report.
#include "commands/transcription_core/silence_detection.hpp"

#include <cmath>
#include <optional>

#include <fmt/format.h>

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

// Has ffmpeg run its silence filter over one file and turns the report it prints on standard error
// into ranges. The settings go out as number texts inside the filter argument, and the report
// comes back split into lines. The parser walks those lines once, carrying at most one waiting
// start from line to line, and keeps nothing between calls.
constexpr std::string_view kStartMarker = "silence_start:";
constexpr std::string_view kEndMarker = "silence_end:";

}  // namespace

std::vector<SilenceRange> parse_silence_ranges(const std::vector<std::string_view>& lines) {
  std::vector<SilenceRange> ranges;
  std::optional<double> pending_start;
  for (std::string_view line : lines) {
    if (const std::size_t at = line.find(kStartMarker); at != std::string_view::npos) {
      const std::string_view rest = utils::trim_white_space(line.substr(at + kStartMarker.size()));
      // Reading stops at the first character that is not a digit, point or minus, so text after
      // the number does no harm. A start that cannot be read leaves an earlier waiting one in
      // place.
      if (auto value = media::parse_decimal_float(media::leading_number_chars(rest)); value && std::isfinite(*value)) {
        pending_start = *value;
      }
      continue;
    }
    if (const std::size_t at = line.find(kEndMarker); at != std::string_view::npos) {
      // Both ends may be trimmed first: what trails the text is cut off or trimmed anyway.
      std::string_view rest = utils::trim_white_space(line.substr(at + kEndMarker.size()));
      // The end shares its line with the duration: "7.25 | silence_duration: 2" is cut to "7.25".
      // Without a bar, `find` gives npos and the whole text is kept.
      rest = utils::trim_white_space(rest.substr(0, rest.find('|')));
      const auto value = media::parse_decimal_float(rest);
      // An unreadable end does not use up the waiting start, which stays for the next end line.
      if (!value || !std::isfinite(*value) || !pending_start) continue;
      // An end before its start cannot come from the filter; such a pair is no range.
      if (*value >= *pending_start) ranges.push_back(SilenceRange{*pending_start, *value});
      // The start is used up even when the pair was refused: after start 5 and end 4, a later end
      // 9 finds no start and is dropped instead of giving 5 to 9.
      pending_start.reset();
    }
  }
  return ranges;
}

std::expected<std::vector<SilenceRange>, std::string> detect_silence_ranges(std::string_view path,
                                                                            const TranscriptionConfig& config,
                                                                            std::stop_token stop) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  const std::string threshold = media::shortest_float_text(config.silence_threshold_db);
  const std::string min_duration = media::shortest_float_text(config.min_silence_secs);
  logger::debug(log_target, "[Sub:VAD] Detecting silence (threshold: {}dB, min_duration: {}s)", threshold,
                min_duration);

  // The null output makes ffmpeg decode and filter the whole input without writing a media file;
  // the report is all that is wanted. With -35 and 0.5 the filter reads
  // "silencedetect=n=-35dB:d=0.5".
  auto run = runtime::run_process(
      runtime::ProcessCommand{*ffmpeg,
                              {"-i", media::media_tool_path_argument(path), "-af",
                               fmt::format("silencedetect=n={}dB:d={}", threshold, min_duration), "-f", "null", "-"},
                              std::nullopt},
      runtime::ProcessOptions{.stop = std::move(stop)});
  if (!run) return std::unexpected("FFmpeg silencedetect failed: " + run.error());

  media::ToolOutputLines output;
  media::split_tool_output(run->stderr_text, output);
  logger::debug(log_target, "[Sub:VAD] FFmpeg stderr: {} bytes, {} lines", output.text.size(), output.lines.size());
  // These count marker lines before any pairing, so they can exceed the ranges found when the
  // parser drops a marker.
  logger::debug(log_target, "[Sub:VAD] Found {} silence_start, {} silence_end in stderr",
                media::count_lines_containing(output.lines, "silence_start"),
                media::count_lines_containing(output.lines, "silence_end"));
  std::vector<SilenceRange> ranges = parse_silence_ranges(output.lines);
  logger::debug(log_target, "[Sub:VAD] Detected {} silence ranges", ranges.size());
  return ranges;
}

}  // namespace vexorant::commands::transcription_core
