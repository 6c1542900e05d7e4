// The fan-out of the refinement workers, the join in start order, and the merge of their
// results by chunk and then by start time.
#include "commands/ai_subtitles/pipeline/refinement_stage.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <future>
#include <utility>

#include "commands/ai_subtitles/pipeline/elapsed_text.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_outputs.hpp"
#include "commands/ai_subtitles/pipeline/refine_workers.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/segmentation/coarse_segments.hpp"
#include "logger/log.hpp"
#include "runtime/runtime.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/start_order.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Produces the final subtitle list, either by copying the pre-segmented lines or by refining
// chunks in parallel tasks. run_refinement_stage picks the way and checks for cancellation before
// and after it. In between, fan_out builds a job for each chunk that has words and segments,
// spawns the tasks, joins them in the order they were spawned and merges what they return. The
// tasks own their jobs and share the read-only analysis values, but they borrow the context, so
// fan_out must not return while one is still running.
enum class WorkerKind { text, audio };

// Every worker of the run, joined in start order; the first error is kept.
std::expected<std::vector<model::SubtitleSegment>, std::string> fan_out(const RefinementStageInputs& inputs,
                                                                        WorkerKind kind,
                                                                        subtask_run::SubtaskRunContext& context,
                                                                        const PipelineServices& services) {
  // Both refining modes need the analysis, so the pointer must be set for them; mode "none" never
  // reads it.
  const AnalysisValues& analysis = *inputs.analysis;
  // The values are copied once into shared pointers, and each task then copies only the pointers.
  // Sharing one semaphore is what makes the limit apply to the whole run: five chunks start five
  // tasks, of which two refine while three wait.
  RefineWorkerShared shared{
      std::make_shared<runtime::Semaphore>(refine_concurrency),
      std::make_shared<const std::string>(inputs.refine_model),
      std::make_shared<const std::string>(analysis.language),
      std::make_shared<const std::vector<model::GlossaryItem>>(analysis.glossary),
      std::make_shared<const std::vector<model::SpeakerProfile>>(analysis.speakers),
      std::make_shared<const std::optional<model::ContentSummary>>(
          model::copy_content_summary(analysis.content_summary)),
  };
  // The sleeper is passed as a bare pointer, so the services have to outlive the workers. The
  // cancel token lets the refinement calls see a cancellation while they run.
  const subtitle_refine::RefineServices refine_services{
      services.sleeper.get(), &runtime::Runtime::global(), {}, context.cancel_token()};

  const std::size_t total = inputs.transcripts->size();
  std::vector<std::future<RefineChunkResult>> workers;
  for (const ChunkTranscript& transcript : *inputs.transcripts) {
    const std::size_t number = transcript.chunk_index + 1;
    // Refinement needs words in both modes, since an audio worker may still turn to the text call.
    // Only audio mode logs the skip.
    if (transcript.words.empty()) {
      if (kind == WorkerKind::audio) {
        logger::warn(log_target, "[TranscribeWithRefine:V2] Chunk {} has no words, skipping refinement", number);
      }
      continue;
    }
    // A chunk can have words but no segments, because a segment belongs to the chunk it starts in
    // while its later words may start in the next one. Segments are then built from the words.
    std::vector<model::SubtitleSegment> segments = transcript.segments.empty()
                                                       ? segmentation::group_words_into_segments(transcript.words)
                                                       : subtitle_segments_of(transcript.segments);
    // Upholds the rule that a job's segments are never empty.
    if (segments.empty()) {
      if (kind == WorkerKind::audio) {
        logger::warn(log_target, "[TranscribeWithRefine:V2] Chunk {} has no segments to refine, skipping", number);
      }
      continue;
    }
    // The index travels with the job, so the result can be put back in chunk order. In text mode
    // the URI is left out even when the chunk has one.
    RefineChunkJob job{transcript.chunk_index, std::move(segments), transcript.words,
                       kind == WorkerKind::audio ? transcript.audio_uri : std::nullopt,
                       subtitle_refine::ChunkSpan{transcript.chunk.start, transcript.chunk.end}};
    // Every worker is joined below before the run goes on, so the context outlives it.
    workers.push_back(runtime::spawn([job = std::move(job), shared, &context, refine_services, kind]() mutable {
      return kind == WorkerKind::audio ? refine_chunk_audio_task(std::move(job), shared, context, refine_services)
                                       : refine_chunk_text_task(std::move(job), shared, context, refine_services);
    }));
  }

  std::vector<std::pair<std::size_t, std::vector<model::SubtitleSegment>>> results;
  std::optional<std::string> first_error;
  std::uint32_t done = 0;
  // Each get waits for its own worker, so progress follows the start order: if the second worker
  // ends first, its report waits until the first has been joined.
  for (auto& worker : workers) {
    RefineChunkResult result;
    try {
      // get rethrows whatever the task threw. Catching it here keeps the loop going to the
      // remaining workers, which still use the context.
      result = worker.get();
    } catch (...) {
      logger::error(log_target, "[Sub:Pipeline] Subtitle worker stopped unexpectedly");
      continue;
    }
    if (!result) {
      logger::error(log_target, "[Sub:Pipeline] Subtitle chunk failed with a non-retryable error");
      // An error does not end the loop either, for the same reason; later errors are logged but do
      // not replace this one.
      if (!first_error) first_error = std::move(result.error());
      continue;
    }
    ++done;
    // Moves the bar from 0.7 towards 0.9: one of four chunks gives 0.25 * 0.2 + 0.7 = 0.75, and
    // four of four give 0.9. The total cannot be 0 here, since a worker exists only for a
    // transcript.
    const float share = static_cast<float>(done) / static_cast<float>(total);
    context.emit_subtask_progress("refining", fmt::format("Refining subtitles ({}/{})", done, total),
                                  share * 0.2F + 0.7F, std::string("phases.refining"), done,
                                  static_cast<std::uint32_t>(total));
    results.push_back(std::move(*result));
  }

  // Stands before the error return so that a failed refinement removes the uploaded files as well.
  if (kind == WorkerKind::audio && inputs.uploaded_files != nullptr) remove_temp_files(*inputs.uploaded_files);
  if (first_error) return std::unexpected(std::move(*first_error));

  // Chunk order first, then start time: of two segments starting at 9.5, the one from the lower
  // chunk index stays ahead, while a segment at 9.5 from chunk 1 still moves before one at 9.8
  // from chunk 0.
  std::ranges::stable_sort(results, {}, &std::pair<std::size_t, std::vector<model::SubtitleSegment>>::first);
  std::vector<model::SubtitleSegment> merged;
  for (auto& [index, segments] : results) std::ranges::move(segments, std::back_inserter(merged));
  utils::stable_sort_by_start(merged);
  if (kind == WorkerKind::audio) {
    logger::info(log_target, "[Sub:Pipeline] AUDIO refinement completed: {} total segments", merged.size());
  } else {
    logger::info(log_target, "[Sub:Pipeline] TEXT-ONLY refinement completed: {} total segments", merged.size());
  }
  return merged;
}

}  // namespace

std::expected<std::vector<model::SubtitleSegment>, std::string> run_refinement_stage(
    const RefinementStageInputs& inputs, subtask_run::SubtaskRunContext& context, const PipelineServices& services) {
  context.emit_subtask_progress("refining", "Starting parallel subtitle refinement...", 0.7F,
                                std::string("phases.refining"));
  const runtime::SteadyTime start = services.clock->steady_now();
  if (context.is_cancel_requested()) return std::unexpected(std::string(utils::cancelled_error));

  std::expected<std::vector<model::SubtitleSegment>, std::string> final_segments;
  if (inputs.refinement_mode == "none") {
    logger::info(log_target, "[Sub:Pipeline] Refinement disabled");
    // Copied, as the inputs only lend the lines; this mode needs the presegmented pointer set.
    final_segments = *inputs.presegmented;
  } else if (inputs.refinement_mode == "text") {
    logger::info(log_target, "[Sub:Pipeline] Starting text refinement");
    final_segments = fan_out(inputs, WorkerKind::text, context, services);
  } else {
    // Only a warning: the worker kind stays audio, and each chunk without a URI turns to text
    // inside its own worker.
    if (!inputs.need_upload) {
      logger::warn(log_target,
                   "[Sub:Pipeline] Audio refinement requested but no audio uploaded, falling back to text-only");
    }
    logger::info(log_target, "[Sub:Pipeline] Starting PARALLEL per-chunk AUDIO refinement for {} chunks",
                 inputs.transcripts->size());
    final_segments = fan_out(inputs, WorkerKind::audio, context, services);
  }
  // After the workers' join: a run cancelled while they refined goes no further.
  if (context.is_cancel_requested()) return std::unexpected(std::string(utils::cancelled_error));
  // Checked after the cancellation, so a run that was cancelled and also had a failing worker
  // reports the cancellation.
  if (!final_segments) return final_segments;

  // Counts the segments of all chunks, skipped ones included, and runs in mode "none" too, so the
  // transcripts pointer must be set in every mode.
  std::size_t recognised = 0;
  for (const ChunkTranscript& transcript : *inputs.transcripts) recognised += transcript.segments.size();
  logger::info(log_target, "[Sub:Refine] ✓ Completed in {} ({} → {} segments, {})",
               elapsed_since(*services.clock, start), recognised, final_segments->size(), inputs.refine_model);
  return final_segments;
}

}  // namespace vexorant::commands::ai_subtitles
