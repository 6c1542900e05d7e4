// Normalising or extracting the run's audio.
#include "commands/transcription_core/transcription_audio.hpp"

#include <fmt/format.h>

#include "commands/transcription_core/audio_conversion.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "media/media_tool_paths.hpp"
#include "media/number_text.hpp"
#include "runtime/process.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/sidecars/sidecar_location.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// One extraction attempt into a freshly reserved file; a failed run leaves nothing.
struct ExtractionAttempt {
  // False means ffmpeg was run and did not succeed. A file that could not be reserved or a process
  // that could not be run is an error of the surrounding expected instead, and the caller treats
  // the two differently.
  bool succeeded = false;
  // Filled only for a failed run; empty after a success.
  std::string standard_error;
};

std::expected<ExtractionAttempt, std::string> try_extraction(const std::filesystem::path& input,
                                                             const std::filesystem::path& output,
                                                             std::string_view codec, std::stop_token stop) {
  auto reserved = utils::TempFile::create(output);
  if (!reserved) return std::unexpected(reserved.error());
  auto run = extract_audio(input.string(), output.string(), codec, std::move(stop));
  if (!run) return std::unexpected(run.error());
  // Standard error may hold bytes that are not UTF-8, for instance from a file name, so it is
  // repaired before it becomes part of an error message.
  if (!run->succeeded()) return ExtractionAttempt{false, json::utf8::repaired(run->stderr_text)};
  // Ends the guard's ownership so that the file outlives this scope. The returns above skip it,
  // and the guard then deletes the output.
  reserved->keep();
  return ExtractionAttempt{true, {}};
}

}  // namespace

std::expected<std::filesystem::path, std::string> normalize_for_transcription(const std::filesystem::path& input,
                                                                              const std::filesystem::path& temp_dir,
                                                                              std::string_view run_id,
                                                                              float target_lufs, std::stop_token stop,
                                                                              const loudness_conversion::LoudnessSegmentLimits& limits) {
  // The lookup's failure is told before anything is reserved.
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::move(ffmpeg.error()));
  logger::debug(log_target, "[Sub:Normalize] Normalizing audio to {} LUFS: {}", media::shortest_float_text(target_lufs),
                input.string());

  // The "_converted" part keeps this name distinct from the ".mp3" that plain extraction would use
  // for the same id.
  const std::filesystem::path output = temp_dir / fmt::format("vexorant_transcribe_{}_converted.mp3", run_id);
  // Reserved ahead of the conversion, so that the guard clears the output on any failed return, a
  // cancelled one included.
  auto reserved = utils::TempFile::create(output);
  if (!reserved) return std::unexpected("FFmpeg loudnorm failed: " + reserved.error());
  auto normalized = loudness_conversion::convert_loudness_normalized(
      {input, output, std::string(run_id), target_lufs, limits}, std::move(stop));
  // Passed on without a prefix, which keeps the cancelled text exact for a caller that compares
  // it.
  if (!normalized) return std::unexpected(std::move(normalized.error()));
  logger::debug(log_target, "[Sub:Normalize] Audio normalized successfully");
  logger::debug(log_target, "[Sub:Normalize] Road taken: {}", loudness_conversion::road_name(normalized->road));
  // Hands out the path and gives up ownership, so the caller must delete the file; the
  // transcription run does so by wrapping it in a TempFile.
  return reserved->keep();
}

std::expected<std::filesystem::path, std::string> extract_for_transcription(const std::filesystem::path& input,
                                                                            const std::filesystem::path& temp_dir,
                                                                            std::string_view run_id,
                                                                            std::stop_token stop) {
  const std::filesystem::path aac = temp_dir / fmt::format("vexorant_transcribe_{}.m4a", run_id);
  // The stop token is copied, not moved, because the check and the second attempt below still need
  // it.
  auto first = try_extraction(input, aac, "aac", stop);
  // An attempt that could not be made at all ends here. Only an ffmpeg run that failed leads to
  // the MP3 try.
  if (!first) return std::unexpected("FFmpeg invocation failed: " + first.error());
  if (first->succeeded) return aac;

  // What the user is told is why AAC failed; the MP3 run is only a second chance.
  const std::filesystem::path mp3 = temp_dir / fmt::format("vexorant_transcribe_{}.mp3", run_id);
  // A cancel that killed the AAC run looks like an ordinary ffmpeg failure; without this check it
  // would start the MP3 run and be reported as a failed conversion.
  if (stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
  auto second = try_extraction(input, mp3, "libmp3lame", stop);
  // The test for a missing result must come first, since only a present one may be dereferenced.
  // Either way the MP3 run's own error is dropped.
  if (!second || !second->succeeded) return std::unexpected("FFmpeg conversion failed: " + first->standard_error);
  return mp3;
}

std::expected<std::filesystem::path, std::string> prepare_transcription_audio(const std::filesystem::path& input,
                                                                              const std::filesystem::path& temp_dir,
                                                                              std::string_view run_id,
                                                                              const TranscriptionConfig& config,
                                                                              std::stop_token stop) {
  // The two roads are exclusive: a failed normalisation is returned as it is and does not fall
  // back to plain extraction.
  if (config.normalize_audio) return normalize_for_transcription(input, temp_dir, run_id, config.target_lufs, stop);
  return extract_for_transcription(input, temp_dir, run_id, std::move(stop));
}

}  // namespace vexorant::commands::transcription_core
