/*
 * Runs ffmpeg as a child process to produce audio files from a media file. Both conversions look
 * up the ffmpeg path first, pass file names through the same path helper, apply the same timeline
 * filter and hand the caller's stop token to the process. They differ in how they treat a non-zero
 * exit: one returns it as a result, the other turns it into an error text. That text can then be
 * searched for the missing-encoder code, so a caller can tell this case from other failures.
 */
#include "commands/transcription_core/audio_conversion.hpp"

#include "commands/transcription_core/log_target.hpp"
#include "logger/log.hpp"
#include "media/media_timeline_filter.hpp"
#include "media/media_tool_paths.hpp"
#include "utils/sidecars/sidecar_failure.hpp"
#include "utils/sidecars/sidecar_location.hpp"
#include "utils/text_search.hpp"

namespace vexorant::commands::transcription_core {

// An error here means that ffmpeg was not found or could not be run. A run that exits non-zero
// still comes back as a value, so testing the expected alone does not prove that the output is
// usable.
std::expected<runtime::ProcessResult, std::string> extract_audio(std::string_view input, std::string_view output,
                                                                 std::string_view codec, std::stop_token stop) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  // "-y" overwrites an existing output instead of asking, and "-nostdin" keeps ffmpeg from reading
  // the parent's input. With "-loglevel error" the standard error holds little but the reason for
  // a failure.
  auto run = runtime::run_process(
      runtime::ProcessCommand{*ffmpeg,
                              {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-i",
                               media::media_tool_path_argument(input), "-vn", "-af",
                               std::string(media::media_timeline_filter), "-acodec", std::string(codec),
                               media::media_tool_path_argument(output)},
                              std::nullopt},
      runtime::ProcessOptions{.stop = std::move(stop)});
  if (!run) return std::unexpected("FFmpeg invocation failed: " + run.error());
  return run;
}

std::expected<void, std::string> convert_audio(std::string_view input, std::string_view output, std::string_view codec,
                                               std::stop_token stop) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  logger::info(log_target, "[Sub:Transcribe] Audio conversion start codec={}", codec);
  // "0:a:0" names the first audio stream of the only input, and without such a stream ffmpeg
  // fails. At 64 kbit/s the sound takes about 8,000 bytes a second, so ten minutes come to roughly
  // 4.8 MB.
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg,
                                                          {"-y",
                                                           "-nostdin",
                                                           "-hide_banner",
                                                           "-loglevel",
                                                           "error",
                                                           "-i",
                                                           media::media_tool_path_argument(input),
                                                           "-map",
                                                           "0:a:0",
                                                           "-af",
                                                           std::string(media::media_timeline_filter),
                                                           "-ar",
                                                           "16000",
                                                           "-ac",
                                                           "1",
                                                           "-c:a",
                                                           std::string(codec),
                                                           "-b:a",
                                                           "64k",
                                                           media::media_tool_path_argument(output)},
                                                          std::nullopt},
                                  runtime::ProcessOptions{.stop = std::move(stop)});
  if (!run) return std::unexpected("Audio conversion failed: " + run.error());
  // Process errors were handled above; this is a run that finished badly. Its standard error goes
  // into the description, which is the text to give to is_encoder_unavailable_error.
  if (!run->succeeded()) {
    return std::unexpected(utils::describe_binary_failure("audio conversion", run->exit_code, run->stderr_text));
  }
  // Written only on success, so a start line without this one marks a failed or stopped run.
  logger::info(log_target, "[Sub:Transcribe] Audio conversion done codec={}", codec);
  return {};
}

bool is_encoder_unavailable_error(std::string_view error) {
  return utils::contains(error, utils::ffmpeg_audio_encoder_unavailable);
}

}  // namespace vexorant::commands::transcription_core
