// The road of one plain transcription, step by step, with its checkpoints and clean-up.
#include "commands/transcription_core/transcribe_run.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "commands/api_keys/api_key_read.hpp"
#include "commands/segmentation/line_grouping.hpp"
#include "commands/subtask_run/text_files.hpp"
#include "commands/transcription_core/transcription_audio.hpp"
#include "commands/transcription_core/chunk_boundaries.hpp"
#include "commands/transcription_core/chunk_merge.hpp"
#include "commands/transcription_core/chunk_plan.hpp"
#include "commands/transcription_core/chunk_results.hpp"
#include "commands/transcription_core/chunk_split.hpp"
#include "commands/transcription_core/cjk_split.hpp"
#include "commands/transcription_core/concurrent_transcription.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "commands/transcription_core/speech_client.hpp"
#include "commands/transcription_core/speech_failure.hpp"
#include "commands/transcription_core/speech_model.hpp"
#include "commands/transcription_core/transcription_writers.hpp"
#include "logger/log.hpp"
#include "media/media_probe.hpp"
#include "media/temp_files.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// Carries one media file through a fixed chain: key lookup, audio preparation, chunk planning,
// chunk extraction, concurrent requests, merging, line grouping and writing. A Run object serves a
// single call of go(), refers to the caller's options and services, and owns the temporary audio
// through its TempFile members. The first step that fails ends the run with an error text.
// Cancellation is polled between steps and reported as one fixed text. Output files are written
// only after the merged transcript is known not to be empty.
bool can_examine(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links, so a dangling link fails here, while a directory passes: the test
  // is that the path can be reached, not that it is a regular file.
  return ::stat(path.c_str(), &info) == 0;
}

// The match is exact and case-sensitive, so "VTT" asks for nothing; a format listed twice still
// gives one file.
bool wants(const std::vector<std::string>& formats, std::string_view format) {
  return std::ranges::find(formats, format) != formats.end();
}

// Keeps only times and text, so that segments straight from the service fit the same writers as
// grouped lines.
std::vector<model::SubtitleSegment> as_subtitles(const std::vector<model::WhisperSegment>& segments) {
  std::vector<model::SubtitleSegment> out;
  out.reserve(segments.size());
  for (const auto& segment : segments) out.push_back({segment.start, segment.end, segment.text});
  return out;
}

// Only the last extension is replaced: "talk.origin(1).srt" becomes "talk.origin(1).vtt", which
// carries the counter chosen for the SRT over to the other files.
std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

// Everything passed to the constructor is held by reference and must outlive the object.
class Run {
 public:
  Run(const TranscribeRunOptions& options, const std::atomic<bool>& cancel_flag,
      const std::filesystem::path& input_path, const TranscriptionConfig& config, subtask_run::SubtaskReporter& context,
      const TranscriptionServices& services)
      : options_(options),
        cancel_flag_(cancel_flag),
        input_(input_path),
        config_(config),
        context_(context),
        services_(services) {}

  std::expected<TranscriptionFiles, std::string> go();

 private:
  // Joins two sources of cancellation. The media steps are handed the context's stop token and not
  // the flag, so in this class the flag itself is read only here.
  bool cancelled() { return cancel_flag_.load() || context_.is_cancel_requested(); }
  // A step whose ffmpeg or ffprobe the cancel killed failed for the cancel, not on its own.
  std::unexpected<std::string> step_failed(std::string error) {
    // When a cancel is pending the step's own error text is dropped, so a caller can recognise a
    // cancelled run by the fixed text.
    return std::unexpected(cancelled() ? std::string(utils::cancelled_error) : std::move(error));
  }
  // The fractions passed by go() rise from 0.05 to 1.0 and leave the span from 0.20 to 0.95 to the
  // chunk requests and the merge.
  void report(const char* phase, const std::string& message, float progress, const char* label) {
    context_.emit_subtask_progress(phase, message, progress, std::string(label));
  }
  // The returned list only names files. When the plan has several chunks, their owners sit in
  // chunk_files_, so the paths are good until that vector is cleared.
  std::expected<std::vector<ChunkAudioFile>, std::string> extract_chunks(const std::filesystem::path& audio,
                                                                         const std::vector<AudioChunk>& plan);
  std::expected<TranscriptionFiles, std::string> save(const std::vector<model::SubtitleSegment>& segments,
                                                      const std::string& full_text,
                                                      const std::vector<model::WhisperWord>& words);

  const TranscribeRunOptions& options_;
  const std::atomic<bool>& cancel_flag_;
  const std::filesystem::path& input_;
  const TranscriptionConfig& config_;
  subtask_run::SubtaskReporter& context_;
  const TranscriptionServices& services_;
  // The run's temporary audio goes when the run ends, however it ends; the chunk files
  // (declared after it, so gone before it) go earlier, right after the chunk requests.
  utils::TempFile audio_file_;
  // Stays empty when the plan has a single chunk, because that chunk is the file owned by
  // audio_file_.
  std::vector<utils::TempFile> chunk_files_;
};

std::expected<std::vector<ChunkAudioFile>, std::string> Run::extract_chunks(const std::filesystem::path& audio,
                                                                            const std::vector<AudioChunk>& plan) {
  if (cancelled()) return std::unexpected(std::string(utils::cancelled_error));
  // A single chunk is the prepared audio itself.
  if (plan.size() == 1) return std::vector<ChunkAudioFile>{{audio, plan.front()}};
  auto split = split_audio_chunks(audio, plan, context_.cancel_token());
  if (!split) return std::unexpected(std::move(split.error()));
  // The owners must move to the member before this function returns; left in the local result,
  // they would delete the chunk files on the way out.
  chunk_files_ = std::move(split->files);
  return std::move(split->chunks);
}

std::expected<TranscriptionFiles, std::string> Run::go() {
  // The input and the key are checked before any temporary file or ffmpeg run, so a missing key
  // costs no audio work.
  if (!can_examine(input_)) return std::unexpected(std::string("Input file does not exist"));

  const SpeechModelChoice speech_model = parse_speech_model(options_.model);
  // The provider alone decides which key is read: "openai:whisper-1" reads the one stored under
  // "openai", and an identifier without that prefix reads "groq".
  const std::optional<std::string> api_key = api_keys::read_api_key(provider_key_name(speech_model), services_.keys);
  if (!api_key) return std::unexpected(missing_api_key_message(speech_model));

  // What an earlier run that was killed left there goes before this run adds its own.
  media::remove_abandoned_temp_files();
  const std::filesystem::path temp_dir = media::temp_folder();
  // The id becomes part of the audio file names, which keeps the files of one run apart from those
  // of another.
  auto run_id = media::new_temp_id();
  if (!run_id) return std::unexpected(std::move(run_id.error()));

  report("converting", "Preparing audio...", 0.05F, "phases.preparing");
  if (cancelled()) return std::unexpected(std::string(utils::cancelled_error));

  const std::stop_token stop = context_.cancel_token();
  // The probe is run for its failure alone, and the stream list is not used; an input that cannot
  // be probed ends the run before the longer conversion starts.
  if (auto streams = media::probe_audio_streams(input_.string(), stop); !streams)
    return step_failed(std::move(streams.error()));
  auto audio = prepare_transcription_audio(input_, temp_dir, *run_id, config_, stop);
  if (!audio) return step_failed(std::move(audio.error()));
  // The preparation has given up its own guard on success, so the file has no owner until this
  // line; from here on every return deletes it.
  audio_file_ = utils::TempFile(*audio);
  if (cancelled()) return std::unexpected(std::string(utils::cancelled_error));

  report("analyzing", "Analyzing audio...", 0.10F, "phases.analyzing");
  // The prepared audio is measured, not the input, because the chunk plan describes cuts in this
  // file.
  auto info = media::probe_media_info(audio->string(), stop);
  if (!info) return step_failed(std::move(info.error()));
  logger::info(log_target, "[Transcribe] Audio: {:.1f}s, sample_rate: {}Hz", info->duration, info->sample_rate);

  // The boundaries come back as a plain vector, so this step has no error to pass on. With
  // detection off the list is empty and the plan rests on the duration and the settings.
  const std::vector<SilenceRange> silences =
      config_.detect_silence ? detect_chunk_boundaries(audio->string(), info->duration, config_, stop)
                             : std::vector<SilenceRange>{};
  const std::vector<AudioChunk> plan = plan_audio_chunks(info->duration, silences, config_);
  logger::info(log_target, "[Transcribe] Created {} chunks for processing (concurrent: {})", plan.size(),
               config_.max_concurrent);

  if (cancelled()) return std::unexpected(std::string(utils::cancelled_error));
  report("extracting", "Extracting audio chunks...", 0.15F, "phases.extracting");
  auto chunk_files = extract_chunks(*audio, plan);
  if (!chunk_files) return std::unexpected(std::move(chunk_files.error()));

  // Built before the first request, so that a client that cannot be made ends the run once, not
  // chunk by chunk.
  auto client = build_speech_client();
  if (!client) return std::unexpected(std::move(client.error()));

  report("transcribing", fmt::format("Transcribing (0/{})", plan.size()), 0.20F, "phases.transcribing");
  // The one client is shared read-only by the chunk requests. The call returns after its workers
  // are joined, so the references and the chunk files stay alive for as long as they are needed.
  const std::vector<ChunkTranscriptionEntry> entries = transcribe_chunks_concurrently(
      *chunk_files, *api_key, speech_model, options_.language, options_.prompt, config_,
      std::make_shared<const http::Client>(std::move(*client)), context_, services_.timing);
  // With several chunks the files are gone after this line. The list in chunk_files still holds
  // their paths and plan entries for the collection below, which therefore cannot open them.
  chunk_files_.clear();
  // After the join: a run cancelled while its chunks were transcribed saves nothing.
  if (cancelled()) return std::unexpected(std::string(utils::cancelled_error));

  CollectedChunks collected = collect_chunk_transcripts(entries, *chunk_files);
  // The transcripts are moved out here; after this only the full text of the collected result may
  // be used.
  MergedTranscript merged =
      merge_chunk_transcripts(std::move(collected.transcripts), static_cast<double>(config_.chunk_overlap_secs));
  // Both must be empty for the run to fail. Text without segments is still saved, and a run in
  // which some chunks failed goes on as long as another brought something back.
  if (merged.segments.empty() && collected.full_text.empty()) {
    return std::unexpected(no_results_error(entries));
  }

  std::vector<model::SubtitleSegment> segments;
  // Word times take precedence: when there are any, the lines are rebuilt from the words and the
  // merged segments only supply a count for the log.
  if (!merged.words.empty()) {
    logger::info(log_target, "[Transcribe] Applying pre-segmentation to {} words", merged.words.size());
    segments = segmentation::group_into_lines(merged.words, segmentation::recognised_line_limits);
    logger::info(log_target, "[Transcribe] Pre-segmentation: {} segments → {} segments", merged.segments.size(),
                 segments.size());
  } else {
    logger::debug(log_target, "[Transcribe] No word timestamps, using original segments");
    segments = as_subtitles(merged.segments);
  }

  // The last checkpoint. Once saving starts, a cancel is no longer asked about and the remaining
  // files are written.
  if (cancelled()) return std::unexpected(std::string(utils::cancelled_error));
  report("saving", "Saving results...", 0.95F, "phases.saving");
  auto files = save(segments, collected.full_text, merged.words);
  // Returning here keeps "completed" from being reported unless every requested file was written.
  if (!files) return files;
  report("completed", "Completed", 1.0F, "status.completed");
  return files;
}

// Notes each file with the context right after its write succeeds. A later failure returns an
// error without removing earlier files here: if the VTT write fails, the JSON and SRT are already
// written and noted.
std::expected<TranscriptionFiles, std::string> Run::save(const std::vector<model::SubtitleSegment>& segments,
                                                         const std::string& full_text,
                                                         const std::vector<model::WhisperWord>& words) {
  const std::filesystem::path folder = transcription_output_folder(options_.output_dir, input_);
  // The clock pointer is dereferenced, so the services must carry one.
  const OutputNames names = choose_output_names(folder, transcription_stem(input_), *services_.timing.clock);
  // The two optional paths start absent and are filled only after their file is written.
  TranscriptionFiles files{names.srt, names.verbose_json, std::nullopt, std::nullopt};

  // The CJK split is applied here for the JSON, and the SRT writer applies it itself, so both
  // start from the same split. The VTT and TXT writers receive the segments and leave them
  // unsplit.
  const std::string document =
      verbose_json_document(options_.language, split_spaced_cjk_segments(segments), full_text, words);
  if (auto written = subtask_run::write_text_file(files.verbose_json_path, document); !written) {
    return std::unexpected("Failed to write verbose_json: " + written.error());
  }
  context_.note_output(files.verbose_json_path);
  if (auto written = subtask_run::write_text_file(files.srt_path, transcription_segments_to_srt(segments)); !written) {
    return std::unexpected("Failed to write SRT: " + written.error());
  }
  context_.note_output(files.srt_path);
  if (wants(options_.output_formats, "vtt")) {
    const std::filesystem::path vtt = with_extension(files.srt_path, "vtt");
    if (auto written = subtask_run::write_text_file(vtt, transcription_segments_to_vtt(segments)); !written) {
      return std::unexpected("Failed to write VTT: " + written.error());
    }
    context_.note_output(vtt);
    files.vtt_path = vtt;
  }
  if (wants(options_.output_formats, "txt")) {
    const std::filesystem::path txt = with_extension(files.srt_path, "txt");
    if (auto written = subtask_run::write_text_file(txt, segments_to_text(segments)); !written) {
      return std::unexpected("Failed to write TXT: " + written.error());
    }
    context_.note_output(txt);
    files.txt_path = txt;
  }
  return files;
}

}  // namespace

std::expected<TranscriptionFiles, std::string> run_transcription(
    const TranscribeRunOptions& options, const std::atomic<bool>& cancel_flag, const std::filesystem::path& input_path,
    const TranscriptionConfig& config, subtask_run::SubtaskReporter& context, const TranscriptionServices& services) {
  // The Run is a temporary, so its destructor has deleted the remaining temporary audio by the
  // time the caller gets the result.
  return Run(options, cancel_flag, input_path, config, context, services).go();
}

}  // namespace vexorant::commands::transcription_core
