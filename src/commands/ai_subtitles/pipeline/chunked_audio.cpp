// Preflight, conversion with its AAC fall-back, probing, chunk planning and extraction.
#include "commands/ai_subtitles/pipeline/chunked_audio.hpp"

#include <fmt/core.h>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/transcription_core/audio_conversion.hpp"
#include "commands/transcription_core/chunk_boundaries.hpp"
#include "commands/transcription_core/transcription_config.hpp"
#include "logger/log.hpp"
#include "media/media_probe.hpp"
#include "media/temp_files.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Turns one media file into chunk files ready for upload and recognition. The first stage checks
// the source for audio, converts it, and derives duration and chunk plan from the converted copy;
// the second cuts that copy along the plan. They meet in the PreparedAudio value, so preparation
// has to succeed before extraction. Both hand the files they make to the caller's temporaries,
// which must be kept until the chunks have been read. A stop request ends either stage with the
// shared cancelled text instead of a stage-specific message.
constexpr std::string_view kEncoderUnavailable = "FFMPEG_AUDIO_ENCODER_UNAVAILABLE";

// ffmpeg writes into a file this run created itself, readable by this user only.
std::expected<void, std::string> convert_into(const std::filesystem::path& media, const std::filesystem::path& target,
                                              std::string_view codec, RunTemporaries& temporaries,
                                              std::stop_token stop) {
  auto reserved = utils::TempFile::create(target);
  if (!reserved) return std::unexpected(std::move(reserved.error()));
  // Ownership passes on before ffmpeg starts, so a half-written file from a failed or killed
  // conversion still belongs to the run's temporaries.
  temporaries.push_back(std::move(*reserved));
  return transcription_core::convert_audio(media.native(), target.native(), codec, std::move(stop));
}

}  // namespace

std::expected<PreparedAudio, std::string> prepare_audio(const std::filesystem::path& media_path,
                                                        RunTemporaries& temporaries, std::stop_token stop) {
  // A step whose child the stop killed failed for the stop, not on its own.
  const auto failed = [&stop](std::string error) {
    return std::unexpected(stop.stop_requested() ? std::string(utils::cancelled_error) : std::move(error));
  };
  if (auto audio = media::probe_audio_streams(media_path.native(), stop); !audio) {
    return failed(std::move(audio.error()));
  }
  // What an earlier run that was killed left there goes before this run adds its own.
  media::remove_abandoned_temp_files();
  auto id = media::new_temp_id();
  if (!id) return std::unexpected("Audio conversion failed: " + id.error());

  const std::filesystem::path folder = media::temp_folder();
  std::filesystem::path converted = folder / fmt::format("vexorant_pipeline_{}_converted.mp3", *id);
  if (auto done = convert_into(media_path, converted, "libmp3lame", temporaries, stop); !done) {
    // Only a missing encoder earns a second attempt; any other failure would not be cured by a
    // different codec. The unused MP3 file stays with the temporaries.
    if (!transcription_core::is_encoder_unavailable_error(done.error())) {
      return failed("Audio conversion failed: " + done.error());
    }
    logger::warn(log_target, "[Sub:Transcribe] MP3 encoder unavailable, retrying with AAC error_code={}",
                 kEncoderUnavailable);
    // Reassigning the path makes probing, silence detection and cutting all read the M4A file from
    // here on.
    converted = folder / fmt::format("vexorant_pipeline_{}_converted.m4a", *id);
    if (auto again = convert_into(media_path, converted, "aac", temporaries, stop); !again) {
      return failed("Audio conversion failed: " + again.error());
    }
  }

  // The duration is taken from the converted file, because the plan's times are applied to that
  // file and not to the source.
  auto info = media::probe_media_info(converted.native(), stop);
  if (!info) return failed("Audio probing failed: " + info.error());

  const transcription_core::TranscriptionConfig config{};
  const auto silences = transcription_core::detect_chunk_boundaries(converted.native(), info->duration, config, stop);
  // Silence detection returns no error of its own, so a stop during it shows only here; without
  // this check a plan could be built from incomplete silences. The empty text is never seen, since
  // the stop replaces it.
  if (stop.stop_requested()) return failed({});
  PreparedAudio prepared{converted, info->duration,
                         transcription_core::plan_audio_chunks(info->duration, silences, config)};
  logger::info(log_target, "[Sub:Pipeline] Audio preprocessing complete ({} chunks)", prepared.plan.size());
  return prepared;
}

std::expected<std::vector<transcription_core::ChunkAudioFile>, std::string> extract_audio_chunks(
    const PreparedAudio& audio, subtask_run::SubtaskReporter& context, RunTemporaries& temporaries) {
  const auto total = static_cast<std::uint32_t>(audio.plan.size());
  context.emit_subtask_progress("extracting", "Extracting audio chunks...", 0.15F, std::string("phases.extracting"), 0,
                                total);
  auto split = transcription_core::split_audio_chunks(
      audio.converted, audio.plan, context.cancel_token(), [&](std::size_t copied) {
        // The fraction stays at 0.15 throughout; only the counts move, as in "(2/5)" after the
        // second of five chunks.
        const auto done = static_cast<std::uint32_t>(copied);
        context.emit_subtask_progress("extracting", fmt::format("Extracting audio chunks ({}/{})", done, total), 0.15F,
                                      std::string("phases.extracting"), done, total);
      });
  // The cancelled text goes out without the prefix so that callers can still recognise it by
  // comparison.
  if (!split && split.error() == utils::cancelled_error) return std::unexpected(std::move(split.error()));
  if (!split) return std::unexpected("Failed to extract audio chunks: " + split.error());
  for (utils::TempFile& file : split->files) temporaries.push_back(std::move(file));
  return std::move(split->chunks);
}

}  // namespace vexorant::commands::ai_subtitles
