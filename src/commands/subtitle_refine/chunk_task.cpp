// One chunk task.
#include "commands/subtitle_refine/chunk_task.hpp"

#include <fmt/core.h>

namespace vexorant::commands::subtitle_refine {

// Sends one chunk to the model in the way the run has settled on, then reports the outcome and
// frees its slot for the next chunk. What the run has in common is read through a shared pointer
// that `job` holds, so it outlives the request that refers to it. The request itself makes any
// retries; by the time its result is here, the chunk's outcome is final.
RangeResult refine_chunk_task(RefineChunkJob job) {
  const RefineChunkShared& shared = *job.shared;
  const RangeRequest request{.api_key = shared.api_key,
                             .model = shared.model,
                             .words = shared.words,
                             .generation_config = &shared.generation_config,
                             .chunk = job.chunk,
                             .max_attempts = job.max_attempts,
                             .sleeper = shared.sleeper,
                             .stop = shared.stop};
  RangeResult result = shared.cache_name ? stream_refine_range(request, *shared.cache_name)
                       : job.standalone
                           ? standalone_refine_range(request, shared.system_prompt)
                           : implicit_cache_refine_range(request, shared.system_prompt, shared.data_message);

  // fetch_add returns the count before this task, so the + 1 gives its place in finishing order:
  // the third task to end reports 3, whatever its chunk id.
  const std::size_t completed = job.completed->fetch_add(1) + 1;
  const RefineChunk& chunk = job.chunk;
  if (result) {
    job.events.emit(
        "chunk_complete",
        fmt::format("Chunk {}/{} completed: {} subtitle segments", completed, job.total_chunks, result->size()),
        nlohmann::json{{"chunk_idx", chunk.chunk_id},
                       {"completed", completed},
                       {"total_chunks", job.total_chunks},
                       {"segment_count", result->size()},
                       {"start_idx", chunk.start_idx},
                       {"end_idx", chunk.end_idx}});
  } else {
    job.events.emit("chunk_error", fmt::format("Chunk {} failed: {}", chunk.chunk_id, result.error()),
                    nlohmann::json{{"chunk_idx", chunk.chunk_id}, {"error", result.error()}});
  }
  // Given back after the event has gone out, so the chunk waiting for this permit starts once this
  // one is reported. If an exception leaves earlier, the permit goes with `job`.
  job.permit.reset();
  return result;
}

}  // namespace vexorant::commands::subtitle_refine
