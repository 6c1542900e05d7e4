// Encoder candidates, the attempts and their progress.
#include "commands/subtitle_burn/burn_render.hpp"

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <system_error>

#include <fmt/format.h>

#include "commands/error_handling/burn_error_codes.hpp"
#include "commands/subtitle_burn/burn_cues.hpp"
#include "commands/subtitle_burn/encoder_device_failure.hpp"
#include "commands/subtitle_burn/ffmpeg_facts.hpp"
#include "commands/subtitle_burn/log_target.hpp"
#include "logger/log.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/linked_stop.hpp"
#include "runtime/process.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/decimal_number.hpp"
#include "utils/sidecars/sidecar_failure.hpp"
#include "utils/sidecars/sidecar_location.hpp"
#include "utils/text_search.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

constexpr std::string_view kRenderingPhase = "rendering";
constexpr std::string_view kRenderingMessage = "Rendering hard-subtitled video...";
constexpr std::string_view kRenderingLabel = "phases.rendering";

void report_rendering(subtask_run::SubtaskReporter& reporter, double progress) {
  reporter.emit_subtask_progress(std::string(kRenderingPhase), std::string(kRenderingMessage),
                                 static_cast<float>(progress), std::string(kRenderingLabel));
}

// Anything but the two other accepted rates, an empty text included, falls back to 192k, so no
// free text from this option reaches ffmpeg's arguments.
std::string audio_bitrate(const std::string& requested) {
  return requested == "128k" || requested == "256k" ? requested : "192k";
}

// Errors are ignored because a failed attempt may have ended before ffmpeg created the file.
void remove_output(std::string_view output_video) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(std::string(output_video)), ignored);
}

// One attempt's end; `lacks_device` when ffmpeg itself ended it saying the encoder's
// device, driver or runtime library is missing (never for a stopped attempt).
struct AttemptOutcome {
  std::expected<void, std::string> result;
  bool lacks_device = false;
};

AttemptOutcome run_attempt(const std::string& ffmpeg, BurnEncoderFamily family, std::string_view encoder,
                           std::vector<std::string> args, subtask_run::SubtaskReporter& reporter,
                           const BurnOverlay& overlay, const VideoMetadata& video) {
  // Each attempt starts again at 0.12, so the reported progress falls back when a hardware encoder
  // fails and the next one begins.
  report_rendering(reporter, 0.12);
  // A cancel kills ffmpeg when it comes, not when ffmpeg next prints a progress line: a
  // render stuck on one huge cue prints nothing for minutes.
  runtime::LinkedStop stop{reporter.cancel_token()};
  bool cancelled = false;
  bool device_line = false;
  StderrTail tail;
  runtime::ProcessOptions options;
  // Nothing is collected by the process layer, since both streams are handled line by line below:
  // stderr for the failure text, stdout for progress.
  options.capture_stdout = false;
  options.capture_stderr = false;
  options.stop = stop.get_token();
  // Every line is looked at, not only the kept tail: the device text comes early and a
  // chatty failure could push it out of the last twenty lines.
  options.on_stderr_line = [&](std::string_view line) {
    if (!device_line) device_line = reports_missing_device(line, family, encoder);
    tail.add(line);
  };
  options.on_stdout_line = [&](std::string_view line) {
    if (cancelled) return;
    if (reporter.is_cancel_requested()) {
      cancelled = true;
      stop.request_stop();  // kills ffmpeg; the process layer then waits for its exit
      return;
    }
    const auto seconds = parse_ffmpeg_progress_line(line);
    // Without a known duration above zero there is nothing to divide by, and progress stays at
    // 0.12 until the attempt ends.
    if (!seconds || !video.duration || !(*video.duration > 0.0)) return;
    // Rendering fills 0.12 to 0.92: 30 seconds into a 120 second video gives 0.12 + 0.8 * 0.25 =
    // 0.32. The clamp keeps a negative or overlong time from ffmpeg within that range.
    report_rendering(reporter, 0.12 + 0.8 * std::clamp(*seconds / *video.duration, 0.0, 1.0));
  };
  auto run =
      runtime::run_process(runtime::ProcessCommand{ffmpeg, std::move(args), overlay.work_dir}, std::move(options));
  if (!run) return {std::unexpected(std::string("Subtitle burn-in failed: ffmpeg could not be started"))};
  // Asked before success and failure, so a stopped run is not reported as done, nor its exit as an
  // encoder fault. The exact text matters: `render_burned_video` compares it to end its loop.
  if (cancelled || run->cancelled) return {std::unexpected(std::string(utils::burn_cancelled_error))};
  if (run->succeeded()) {
    logger::info(log_target, "[Sub:Burn] ffmpeg render completed");
    return {};
  }
  std::string failure = utils::describe_binary_failure("subtitle burn-in render", run->exit_code, tail.text());
  logger::warn(log_target, "[Sub:Burn] ffmpeg failed while rendering subtitle burn-in");
  // A device line counts only together with an exit code; without one the encoder is not blamed
  // and stays a candidate.
  const bool ended_by_itself = run->exit_code.has_value() && !run->cancelled;
  return {std::unexpected(error_handling::burn_error_with_code(std::move(failure))), device_line && ended_by_itself};
}

}  // namespace

void StderrTail::add(std::string_view line) {
  lines_.emplace_back(line);
  if (lines_.size() > kLines) lines_.pop_front();
}

std::string StderrTail::text() const {
  std::string joined;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines_[i];
  }
  return joined;
}

std::optional<double> parse_ffmpeg_progress_line(std::string_view line) {
  // Both keys hold microseconds, although one ends in "ms": "out_time_ms=1500000" gives 1.5. A
  // value that is no number, such as "N/A", gives nothing and the caller skips the line.
  if (line.size() >= 12 && (line.starts_with("out_time_ms=") || line.starts_with("out_time_us="))) {
    const auto microseconds = utils::parse_decimal_number(line.substr(12));
    if (!microseconds) return std::nullopt;
    return *microseconds / 1'000'000.0;
  }
  // The clock form "out_time=00:01:02.250000" gives 62.25.
  if (line.size() >= 9 && line.starts_with("out_time=")) return parse_clock_time(line.substr(9));
  return std::nullopt;
}

std::vector<BurnEncoderFamily> burn_encoder_candidates(std::string_view encoders_listing,
                                                       model::BurnInVideoCodec codec) {
  std::vector<BurnEncoderFamily> candidates;
  // The order here is the order of trial. A family joins when its encoder name occurs anywhere in
  // the listing, which shows that ffmpeg was built with it, not that the machine can run it.
  for (const BurnEncoderFamily family : {BurnEncoderFamily::Nvenc, BurnEncoderFamily::Qsv, BurnEncoderFamily::Amf}) {
    if (utils::contains(encoders_listing, encoder_name(family, codec))) candidates.push_back(family);
  }
  // Software is not looked up in the listing, so the list is never empty and ends with a candidate
  // that is tried without a device check.
  candidates.push_back(BurnEncoderFamily::Software);
  return candidates;
}

std::vector<std::string> build_render_args(std::string_view input_video, std::string_view output_video,
                                           const std::string& filter, BurnEncoderFamily family,
                                           const model::BurnInOptions& options, const VideoMetadata& video,
                                           bool copy_audio) {
  // `-y` lets a later attempt reuse the output name and `-nostdin` keeps ffmpeg from waiting for
  // input. The first video stream is required, while the "?" in "0:a?" lets a video without audio
  // pass.
  std::vector<std::string> args = {"-y",
                                   "-hide_banner",
                                   "-nostdin",
                                   "-i",
                                   media::media_tool_path_argument(input_video),
                                   "-map",
                                   "0:v:0",
                                   "-map",
                                   "0:a?",
                                   "-vf",
                                   filter,
                                   "-c:v",
                                   std::string(encoder_name(family, options.video_codec))};
  push_encoder_args(args, family, options, std::to_string(select_crf(options)),
                    plan_video_bitrate(options.video_codec, video.geometry()));
  if (copy_audio) {
    args.insert(args.end(), {"-c:a", "copy"});
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", audio_bitrate(options.audio_bitrate)});
  }
  const bool mkv = options.container == model::BurnInContainer::mkv;
  // Fast start moves the index to the front of the file so that playback can start before it is
  // fully loaded. It belongs to the MP4 family of containers, as does the tag below.
  if (!mkv) args.insert(args.end(), {"-movflags", "+faststart"});
  // Apple players expect HEVC in these containers under the "hvc1" tag, while ffmpeg by default
  // writes "hev1".
  if (!mkv && options.video_codec == model::BurnInVideoCodec::h265) args.insert(args.end(), {"-tag:v", "hvc1"});
  args.push_back(media::media_tool_path_argument(output_video));
  // Sends key=value progress lines to stdout, where `run_attempt` reads them.
  args.insert(args.end(), {"-progress", "pipe:1"});
  return args;
}

std::expected<void, std::string> render_burned_video(std::string_view input_video, std::string_view output_video,
                                                     subtask_run::SubtaskReporter& reporter, const BurnOverlay& overlay,
                                                     const VideoMetadata& video, const model::BurnInOptions& options,
                                                     SubtitleFilterKind filter, bool copy_audio) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  return render_burned_video(*ffmpeg, ffmpeg_encoders_listing(*ffmpeg), input_video, output_video, reporter, overlay,
                             video, options, filter, copy_audio);
}

std::expected<void, std::string> render_burned_video(const std::string& ffmpeg, std::string_view encoders_listing,
                                                     std::string_view input_video, std::string_view output_video,
                                                     subtask_run::SubtaskReporter& reporter, const BurnOverlay& overlay,
                                                     const VideoMetadata& video, const model::BurnInOptions& options,
                                                     SubtitleFilterKind filter, bool copy_audio) {
  const std::vector<BurnEncoderFamily> candidates = burn_encoder_candidates(encoders_listing, options.video_codec);
  const std::string filter_text = build_subtitle_filter(filter, overlay.fonts_dir.has_value());
  std::string last_failure;
  for (const BurnEncoderFamily family : candidates) {
    const std::string_view encoder = encoder_name(family, options.video_codec);
    if (family != BurnEncoderFamily::Software) {
      // An encoder whose device node is absent is learned as missing without an attempt,
      // as one whose attempt said so would be.
      if (!encoder_lacks_device(ffmpeg, encoder) && !has_device_nodes(family, device_folder())) {
        note_encoder_lacks_device(ffmpeg, encoder);
      }
      if (encoder_lacks_device(ffmpeg, encoder)) {
        logger::debug(log_target, "[Sub:Burn] Hardware encoder {} skipped, it has no usable device", encoder);
        continue;
      }
    }
    // A cancel that came while a failing attempt printed no progress starts no further one.
    if (reporter.is_cancel_requested()) return std::unexpected(std::string(utils::burn_cancelled_error));
    auto attempt =
        run_attempt(ffmpeg, family, encoder,
                    build_render_args(input_video, output_video, filter_text, family, options, video, copy_audio),
                    reporter, overlay, video);
    if (attempt.result) return {};
    // Clears a partial file before the next attempt or the return, so that a failed or cancelled
    // run does not pass for a finished video under the output name.
    remove_output(output_video);
    if (attempt.result.error() == utils::burn_cancelled_error) return attempt.result;
    last_failure = std::move(attempt.result.error());
    if (family == BurnEncoderFamily::Software) break;
    logger::warn(log_target, "[Sub:Burn] Hardware encoder {} failed, retrying next encoder", encoder);
    // Only a device failure is remembered. Another failure, such as a setting the encoder refused,
    // moves on to the next candidate now but leaves this encoder to be tried next time.
    if (attempt.lacks_device) note_encoder_lacks_device(ffmpeg, encoder);
  }
  // This is the software attempt's error, because software comes last and is not skipped; earlier
  // hardware errors have been overwritten.
  return std::unexpected(std::move(last_failure));
}

}  // namespace vexorant::commands::subtitle_burn
