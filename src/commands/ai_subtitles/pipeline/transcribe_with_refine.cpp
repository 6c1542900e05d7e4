// The stages of a transcribe-and-refine run in their order, the hand-over between them,
// and the joint wait for recognition and upload.
#include "commands/ai_subtitles/pipeline/transcribe_with_refine.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

#include "commands/ai_subtitles/pipeline/analysis_step.hpp"
#include "commands/ai_subtitles/pipeline/chunked_audio.hpp"
#include "commands/ai_subtitles/pipeline/chunk_upload.hpp"
#include "commands/ai_subtitles/pipeline/elapsed_text.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_outputs.hpp"
#include "commands/ai_subtitles/pipeline/recognition_data.hpp"
#include "commands/ai_subtitles/pipeline/refinement_stage.hpp"
#include "commands/ai_subtitles/pipeline/run_temporaries.hpp"
#include "commands/ai_subtitles/pipeline/speech_recognition.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/api_keys/api_key_read.hpp"
#include "logger/log.hpp"
#include "model/model_chains.hpp"
#include "model/option_defaults.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_failure_text.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

using SpeechResult = std::expected<std::vector<ChunkTranscript>, std::string>;

// Recognition as the joined path runs it: no URIs are known yet.
SpeechResult speech_recognition_branch(const std::vector<transcription_core::ChunkAudioFile>& chunks,
                                       const std::string& transcribe_model, subtask_run::SubtaskReporter& context,
                                       const PipelineServices& services) {
  // The empty list leaves each audio_uri unset; recognise fills them in by chunk index once the
  // upload has ended as well.
  return run_speech_recognition(chunks, {}, transcribe_model, context, services);
}

// Both results once both have ended: the speech branch runs on this thread while the
// upload task runs on its own, and neither is cut short by the other's failure. The
// upload task is waited for however this returns, so that it never outlives the run
// context it reports through. An abnormal end of the upload task is its failure text.
template <class SpeechBranch>
std::pair<std::expected<UploadOutcome, std::string>, SpeechResult> join_upload_and_speech(
    std::future<UploadOutcome> upload, SpeechBranch&& speech) {
  // Matters when speech() throws: the stack then unwinds past get(), and a std::future that does
  // not come from std::async does not wait in its destructor. After a get() the future is no
  // longer valid, so on the normal way out this does nothing.
  struct WaitOnLeave {
    std::future<UploadOutcome>& task;
    ~WaitOnLeave() {
      if (task.valid()) task.wait();
    }
  } wait_on_leave{upload};
  // Runs to its end before the upload is looked at, so an early upload failure comes to light only
  // after recognition is over. An exception from here is not turned into a text; it passes on to
  // the caller.
  SpeechResult recognised = speech();
  try {
    // get() hands over the outcome or rethrows what ended the task. When it throws, the pair has
    // not been built yet, so `recognised` is still whole for the handler below to return.
    return {upload.get(), std::move(recognised)};
  } catch (...) {
    return {std::unexpected(runtime::task_failure_text(std::current_exception())), std::move(recognised)};
  }
}

// What recognise hands to the later stages. An empty `upload` means that the run sent no chunks to
// Gemini, and run_stages then passes on neither uploaded files nor a pre-analysis.
struct Recognition {
  std::vector<ChunkTranscript> transcripts;
  std::optional<UploadOutcome> upload;
};

// Both paths end with the same record, but their errors differ: the joined path puts "Upload task
// failed: " or "Whisper transcription failed: " in front, while the path without upload passes the
// speech stage's text on unchanged.
std::expected<Recognition, std::string> recognise(const std::vector<transcription_core::ChunkAudioFile>& chunks,
                                                  const model::TranscribeWithRefineOptions& options,
                                                  const std::optional<std::string>& gemini_key, bool upload,
                                                  subtask_run::SubtaskReporter& context,
                                                  const PipelineServices& services) {
  const runtime::SteadyTime start = services.clock->steady_now();
  context.emit_subtask_progress("transcribing", "Transcribing speech...", 0.2F, std::string("phases.transcribing"));

  Recognition recognition;
  if (upload) {
    // run_stages sets `upload` only after it has read a key, but the capture below dereferences
    // the optional, so this function checks it for itself.
    if (!gemini_key) return std::unexpected(std::string("Gemini API key not configured"));
    auto upload_task =
        runtime::spawn([key = *gemini_key, chunk_list = chunks, language = options.primary_language, &context,
                        total = chunks.size(), analyse = wants_pre_analysis(options), services]() mutable {
          return upload_audio_chunks_task(std::move(key), std::move(chunk_list), std::move(language), context, total,
                                          analyse, services);
        });
    auto [outcome, transcripts] = join_upload_and_speech(std::move(upload_task), [&] {
      return speech_recognition_branch(chunks, options.transcribe_model, context, services);
    });
    // The upload is judged first: when both branches fail, the run reports the upload's text and
    // the speech error is dropped.
    if (!outcome) return std::unexpected("Upload task failed: " + outcome.error());
    if (!transcripts) return std::unexpected("Whisper transcription failed: " + transcripts.error());
    for (ChunkTranscript& transcript : *transcripts) {
      // Matched by chunk index, not by position, so the order of the uploaded files does not
      // matter. A transcript without a matching file keeps an unset audio_uri. The URI is copied
      // because the file list itself is still handed on below.
      const auto found = std::ranges::find(outcome->files, static_cast<std::uint64_t>(transcript.chunk_index),
                                           &UploadedFile::chunk_index);
      if (found != outcome->files.end()) transcript.audio_uri = found->uri;
    }
    recognition = Recognition{std::move(*transcripts), std::move(*outcome)};
  } else {
    logger::info(log_target, "[Sub:Pipeline] Using streamlined subtitle pipeline");
    auto transcripts = run_speech_recognition(chunks, {}, options.transcribe_model, context, services);
    if (!transcripts) return std::unexpected(std::move(transcripts.error()));
    recognition.transcripts = std::move(*transcripts);
  }
  logger::info(log_target, "[Sub:Transcribe] ✓ Completed {} chunks in {}", recognition.transcripts.size(),
               elapsed_since(*services.clock, start));
  // Reached only when recognition succeeded: a cancel that made a branch fail has already returned
  // that branch's text above. Complete transcripts are discarded here if a cancel came in
  // meanwhile.
  if (context.is_cancel_requested()) return std::unexpected(std::string(utils::cancelled_error));
  return recognition;
}

}  // namespace

// The checks run on the chosen record, whichever it is, so the result has no empty speech model,
// language or glossary mode; the later predicates and stages rely on that.
model::TranscribeWithRefineOptions settle_pipeline_options(const model::SubTask& subtask) {
  model::TranscribeWithRefineOptions options = model::default_transcribe_with_refine_options();
  if (subtask.options) {
    // Replaces the default record as a whole instead of merging field by field, so a field left
    // empty in the subtask's own options stays empty until the checks below fill it.
    if (const auto* own = std::get_if<model::TranscribeWithRefineOptions>(&*subtask.options)) options = *own;
  }
  // Needs refine_models() to list at least one model. The default is filled in before the
  // migration, so it goes through the same step as a model the subtask named.
  if (options.refine_model.empty()) options.refine_model = model::refine_models().front().id;
  model::migrate_legacy_model(options.refine_model, "transcribe_with_refine");
  if (options.transcribe_model.empty()) {
    logger::warn(log_target, "[Sub:Pipeline] Missing speech model, using default");
    options.transcribe_model = "groq:whisper-large-v3-turbo";
  }
  if (options.primary_language.empty()) {
    logger::warn(log_target, "[Sub:Pipeline] Missing primary language, using default");
    options.primary_language = "auto";
  }
  // An empty mode becomes "15min" and not "off", so a subtask that leaves it out needs a Gemini
  // key, an upload and a pre-analysis.
  if (options.glossary_mode.empty()) {
    logger::warn(log_target, "[Sub:Pipeline] Missing glossary mode, using default");
    options.glossary_mode = "15min";
  }
  return options;
}

// Whatever makes needs_upload true makes this true as well, so run_stages may ask about the upload
// only once it has a key. The reverse does not hold: an empty refinement mode with the glossary
// "off" and no speakers needs the key but no upload. A new reason to upload must be added here
// too.
bool needs_gemini_key(const model::TranscribeWithRefineOptions& options) {
  return !(options.refinement_mode == "none" && options.glossary_mode == "off" && !options.enable_speakers);
}

bool needs_upload(const model::TranscribeWithRefineOptions& options) {
  return options.refinement_mode == "audio" || wants_pre_analysis(options);
}

bool wants_pre_analysis(const model::TranscribeWithRefineOptions& options) {
  return options.glossary_mode != "off" || options.enable_speakers;
}

namespace {

// Runs the stages one after another and returns at the first error, with that stage's own text.
// Results are moved or lent from stage to stage, so the locals must stay alive in this order.
std::expected<model::SubTaskOutput, std::string> run_stages(const shell::AppHandle& app, const model::SubTask& subtask,
                                                            subtask_run::SubtaskRunContext& context,
                                                            const PipelineServices& services) {
  // A missing input and an input of another type both end as a null pointer, and so give the same
  // error.
  const auto* media = subtask.input ? std::get_if<model::MediaInput>(&*subtask.input) : nullptr;
  if (media == nullptr) return std::unexpected(std::string("Missing input file path"));
  const std::filesystem::path media_path = media->path;

  logger::info(log_target, "[Sub:Pipeline] Starting subtitle processing pipeline");
  const model::TranscribeWithRefineOptions options = settle_pipeline_options(subtask);
  context.emit_subtask_progress("preparing", "Preparing audio files...", 0.05F, std::string("phases.preparing"));
  if (context.is_cancel_requested()) return std::unexpected(std::string(utils::cancelled_error));

  std::optional<std::string> gemini_key;
  bool upload = false;
  if (needs_gemini_key(options)) {
    gemini_key = api_keys::read_api_key("gemini");
    if (!gemini_key) return std::unexpected(std::string("Gemini API key not configured"));
    upload = needs_upload(options);
  }

  // Declared ahead of the stages that put files into it and kept until this function returns,
  // since the chunk files are still needed by recognition and upload.
  RunTemporaries temporaries;
  auto audio = prepare_audio(media_path, temporaries, context.cancel_token());
  if (!audio) return std::unexpected(std::move(audio.error()));
  auto chunks = extract_audio_chunks(*audio, context, temporaries);
  if (!chunks) return std::unexpected(std::move(chunks.error()));

  auto recognition = recognise(*chunks, options, gemini_key, upload, context, services);
  if (!recognition) return std::unexpected(std::move(recognition.error()));
  // The uploaded chunk files are the run's own chunk files: they go with its temporaries.
  const std::vector<UploadedFile>* uploaded = recognition->upload ? &recognition->upload->files : nullptr;

  // Moves out the transcripts alone. `uploaded` points into recognition->upload, which therefore
  // has to stay in place until refinement has ended.
  auto joined = join_recognition_data(std::move(recognition->transcripts));
  if (!joined) return std::unexpected(std::move(joined.error()));
  const RecognitionData& data = *joined;
  if (auto written = write_intermediate_files(data, temporaries); !written) {
    return std::unexpected(std::move(written.error()));
  }

  // Takes the place of the upload's handle on a run without upload, so that the analysis step is
  // called the same way on both paths.
  const std::optional<PreAnalysisHandle> no_pre_analysis;
  auto analysis = run_analysis_step(recognition->upload ? recognition->upload->pre_analysis : no_pre_analysis,
                                    options.primary_language, subtask.group_id, app, context, services);
  if (!analysis) return std::unexpected(std::move(analysis.error()));

  // Holds pointers to the chunks, presegmented lines, analysis and uploaded files, not copies;
  // their owners above must outlive the refinement call. `uploaded` is null when nothing was
  // uploaded.
  const RefinementStageInputs refinement{
      options.refinement_mode, options.refine_model, upload,  &data.chunks,
      &data.presegmented,      &*analysis,           uploaded};
  auto refined = run_refinement_stage(refinement, context, services);
  if (!refined) return std::unexpected(std::move(refined.error()));
  // The last cancel check in this function, placed ahead of the saving so that a cancel noticed
  // here writes no subtitle files.
  if (context.is_cancel_requested()) return std::unexpected(std::string(utils::cancelled_error));

  // The closing flag is true for each mode but "none", so an empty refinement mode counts as
  // refined, in keeping with needs_gemini_key.
  const PipelineOutputInputs outputs{
      media_path, options.output_formats, options.ui_language, data.segments,
      data.words, data.presegmented,      std::move(*refined), options.refinement_mode != "none"};
  auto saved = save_pipeline_outputs(outputs, app, subtask, context, services);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return model::SubTaskOutput{std::move(*saved)};
}

}  // namespace

std::expected<model::SubTaskOutput, std::string> run_transcribe_with_refine(const shell::AppHandle& app,
                                                                            const model::SubTask& subtask,
                                                                            subtask_run::SubtaskRunContext& context,
                                                                            const PipelineServices& services) {
  // A stage that a cancel cut short tells its own text ("Whisper transcription failed:
  // Cancelled", an upload or refinement error): whether the run then ends cancelled or
  // failed is the life cycle's to tell from what stopped it (a cancel, a delete, the
  // program's end).
  return run_stages(app, subtask, context, services);
}

}  // namespace vexorant::commands::ai_subtitles
