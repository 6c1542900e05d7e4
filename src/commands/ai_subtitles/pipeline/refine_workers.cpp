// The two refinement workers and their fall-back to the chunk's own segments.
#include "commands/ai_subtitles/pipeline/refine_workers.hpp"

#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/segmentation/split_long_segments.hpp"
#include "commands/subtitle_refine/multimodal_refine.hpp"
#include "commands/subtitle_refine/refine_events.hpp"
#include "commands/subtitle_refine/run_refinement.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// The text refinement call with the worker's own copies of the shared values.
std::expected<std::vector<model::SubtitleSegment>, std::string> refine_text(
    const RefineChunkJob& job, const RefineWorkerShared& shared, subtask_run::SubtaskRunContext& context,
    const subtitle_refine::RefineServices& services) {
  const subtitle_refine::RefineRunConfig config{*shared.model, *shared.language, *shared.glossary, 1};
  // The callback holds the context by reference and the events object lives only for this call, so
  // the context has to stay valid until run_refinement returns.
  const subtitle_refine::RefineEvents events([&context](const std::string& chunk_type, const std::string& content,
                                                        const std::optional<nlohmann::json>& metadata) {
    context.emit_subtask_stream_chunk(chunk_type, content, metadata);
  });
  // The call works from the words alone. The job's segments are left untouched, which is what
  // allows after_failure to return them.
  return subtitle_refine::run_refinement(config, job.words, events, services);
}

// Which call failed, for the log lines of its outcome.
enum class FailedCall { text, text_without_audio, audio };

// After a transient failure the chunk keeps its own segments, cut to readable length;
// any other failure is the worker's error, unchanged.
RefineChunkResult after_failure(RefineChunkJob& job, std::string error, FailedCall call) {
  // Log lines count chunks from 1, so index 0 appears as chunk 1; the result keeps the index from
  // 0.
  const std::size_t number = job.chunk_index + 1;
  // The error text alone decides between failing the run and falling back; the kind of call only
  // changes the wording of the log.
  if (!error_handling::is_retryable_error(error)) {
    if (call == FailedCall::text_without_audio) {
      logger::error(log_target, "[Sub:Refine] Chunk {} text-only failed with permanent error: {}", number, error);
    } else {
      logger::error(log_target, "[Sub:Refine] Chunk {} failed with permanent error: {}", number, error);
    }
    // The text is moved out only after the log lines above have used it.
    return std::unexpected(std::move(error));
  }
  if (call == FailedCall::audio) {
    logger::warn(log_target, "[Sub:Refine] Chunk {} failed: {}, using fallback", number, error);
  } else {
    logger::warn(log_target, "[Sub:Refine] Chunk {} text-only failed: {}, using original", number, error);
  }
  // The fall-back is an ordinary success, so the stage counts the chunk as done and merges it like
  // a refined one. The job's segments are moved out here, and the caller must not read them
  // afterwards.
  return std::pair{job.chunk_index, segmentation::split_long_segments(std::move(job.segments))};
}

// The first number is the job's segment count even for text refinement, which worked from the
// words, so it shows the change in size rather than what the call received.
void log_refined(const RefineChunkJob& job, std::size_t refined) {
  logger::info(log_target, "[Sub:Refine] Chunk {} refined: {} -> {} segments", job.chunk_index + 1, job.segments.size(),
               refined);
}

}  // namespace

RefineChunkResult refine_chunk_text_task(RefineChunkJob job, const RefineWorkerShared& shared,
                                         subtask_run::SubtaskRunContext& context,
                                         const subtitle_refine::RefineServices& services) {
  // The stage never stops the semaphore, so the wait always ends with a permit, held
  // until the result is ready.
  const std::optional<runtime::Semaphore::Permit> permit = shared.permits->acquire();
  // Logged once the permit is held, so the line marks the start of the work and not the time the
  // task was queued.
  logger::info(log_target, "[Sub:Refine] Refining chunk {} with {} segments (text-only)", job.chunk_index + 1,
               job.segments.size());
  auto refined = refine_text(job, shared, context, services);
  if (!refined) return after_failure(job, std::move(refined.error()), FailedCall::text);
  log_refined(job, refined->size());
  return std::pair{job.chunk_index, std::move(*refined)};
}

RefineChunkResult refine_chunk_audio_task(RefineChunkJob job, const RefineWorkerShared& shared,
                                          subtask_run::SubtaskRunContext& context,
                                          const subtitle_refine::RefineServices& services) {
  // Taken before the URI check, so a chunk that turns to text counts against the same limit as the
  // audio calls.
  const std::optional<runtime::Semaphore::Permit> permit = shared.permits->acquire();
  if (!job.audio_uri) {
    logger::warn(log_target, "[Sub:Refine] Chunk {} has no audio URI, using text-only fallback", job.chunk_index + 1);
    // Calls refine_text directly instead of refine_chunk_text_task, which would ask for a second
    // permit while this one is held. With two permits, two such workers could each hold one and
    // wait for the other forever.
    auto refined = refine_text(job, shared, context, services);
    if (!refined) return after_failure(job, std::move(refined.error()), FailedCall::text_without_audio);
    return std::pair{job.chunk_index, std::move(*refined)};
  }

  logger::info(log_target, "[Sub:Refine] Refining chunk {} with {} segments (multi-modal)", job.chunk_index + 1,
               job.segments.size());
  // The glossary, speaker and summary pointers are dereferenced unchecked, so an audio run has to
  // fill all of them, if only with an empty list or an empty optional.
  const subtitle_refine::MultimodalRefineContext audio{*job.audio_uri, *shared.glossary, *shared.speakers,
                                                       model::copy_content_summary(*shared.content_summary), job.span};
  // The segments are passed without being moved, because both the fall-back and the log line below
  // still read them.
  auto refined = subtitle_refine::refine_multimodal(job.segments, audio, services);
  if (!refined) return after_failure(job, std::move(refined.error()), FailedCall::audio);
  log_refined(job, refined->size());
  return std::pair{job.chunk_index, std::move(*refined)};
}

}  // namespace vexorant::commands::ai_subtitles
