// The start loop, the chunk tasks and the join loop.
#include "commands/transcription_core/concurrent_transcription.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "commands/transcription_core/chunk_request.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "commands/transcription_core/reply_times.hpp"
#include "logger/log.hpp"
#include "runtime/runtime.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// The index is kept beside the future because a task that ends by an exception returns no entry to
// read it from.
struct StartedTask {
  std::size_t chunk_index;
  std::future<ChunkTranscriptionEntry> result;
};

// Rethrows the stored exception to sort it by type. `std::future_error` derives from
// `std::exception`, so its handler has to come first or it would never be reached.
std::string abnormal_end(std::size_t chunk_index, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::future_error& e) {
    return fmt::format("chunk {} task was cancelled: {}", chunk_index, e.what());
  } catch (const std::exception& e) {
    return fmt::format("chunk {} task failed: {}", chunk_index, e.what());
  } catch (...) {
    return fmt::format("chunk {} task failed", chunk_index);
  }
}

}  // namespace

ChunkTranscriptionEntry transcribe_chunk_task(ChunkTask task, runtime::Semaphore::Permit permit) {
  ChunkTranscriptionEntry entry{
      task.chunk_index, transcribe_chunk(*task.client, task.chunk_path, task.api_key, task.speech_model, task.language,
                                         task.prompt, task.config, task.timing, task.stop)};
  if (entry.outcome) {
    // Only a successful reply has times to settle; they are changed in place inside the entry.
    if (const std::size_t mended = settle_reply_times(*entry.outcome, task.chunk_length); mended > 0) {
      logger::warn(log_target,
                   "[Sub:Transcribe] Chunk {}: {} words or segments with times reversed or outside 0-{:.3f}s mended",
                   task.chunk_index, mended, task.chunk_length);
    }
  }
  // Counted before the permit goes back and before the result reaches the future, so the join loop
  // finds this chunk already in the count. An exception thrown earlier skips this step, and the
  // count then stays below the total.
  task.completed_count->fetch_add(1);
  { const runtime::Semaphore::Permit released = std::move(permit); }
  return entry;
}

std::vector<ChunkTranscriptionEntry> transcribe_chunks_concurrently(
    const std::vector<ChunkAudioFile>& chunks, const std::string& api_key, const SpeechModelChoice& speech_model,
    const std::optional<std::string>& language, const std::optional<std::string>& prompt,
    const TranscriptionConfig& config, std::shared_ptr<const http::Client> client,
    subtask_run::SubtaskReporter& context, const RetryTiming& timing) {
  // No permit at all would never let the first chunk start.
  runtime::Semaphore semaphore(std::max<std::size_t>(config.max_concurrent, 1));
  auto completed_count = std::make_shared<std::atomic<std::size_t>>(0);
  const std::size_t total = chunks.size();

  // Every started task is joined below before the semaphore goes.
  std::vector<StartedTask> started;
  // Waiting for a permit blocks this loop, and the join loop starts only after it. With ten chunks
  // and three permits, the tenth starts once seven permits have come back, so if no task threw,
  // the first progress report shows at least 7 of 10.
  for (const ChunkAudioFile& chunk : chunks) {
    if (context.is_cancel_requested()) {
      logger::info(log_target, "[Sub:Concurrent] Cancellation detected, stopping chunk processing");
      break;
    }
    // A cancel also ends the wait for a permit.
    std::optional<runtime::Semaphore::Permit> permit = semaphore.acquire(context.cancel_token());
    // A cancel may arrive just as a permit is granted, so it is checked again. Leaving the loop
    // destroys the unused permit, and the chunks already started are still joined.
    if (!permit || context.is_cancel_requested()) {
      logger::info(log_target, "[Sub:Concurrent] Cancellation detected after acquiring permit");
      break;
    }
    // The strings and settings are copied into the task, while the client and the counter are
    // shared through their pointers, so nothing here refers to the caller's arguments.
    ChunkTask task{chunk.chunk.index,
                   chunk.path,
                   chunk.chunk.end - chunk.chunk.start,
                   api_key,
                   speech_model,
                   language,
                   prompt,
                   config,
                   client,
                   completed_count,
                   timing,
                   context.cancel_token()};
    // The permit travels with the task, so its slot stays taken until the request has ended. The
    // lambda is mutable because it moves its captures out.
    started.push_back(
        StartedTask{chunk.chunk.index, runtime::spawn([task = std::move(task), permit = std::move(*permit)]() mutable {
                      return transcribe_chunk_task(std::move(task), std::move(permit));
                    })});
  }

  std::vector<ChunkTranscriptionEntry> entries;
  // Joins in the order of starting: a slow early chunk holds back the reports of later ones that
  // have already ended.
  for (StartedTask& task : started) {
    std::optional<ChunkTranscriptionEntry> entry;
    try {
      // `get` waits for the task and rethrows whatever exception it ended with.
      entry.emplace(task.result.get());
    } catch (...) {
      // The chunk gets no entry and no report.
      logger::error(log_target, "[Sub:Concurrent] Task panicked: {}",
                    abnormal_end(task.chunk_index, std::current_exception()));
      continue;
    }
    // Counts every ended request, also of chunks joined later.
    const std::size_t done = completed_count->load();
    // `total` cannot be zero here, since an empty list starts no task. The reported value runs
    // from 0.2 to 0.9: 3 of 4 chunks give 0.2 + 0.7 * 0.75 = 0.725.
    const float share = static_cast<float>(done) / static_cast<float>(total);
    context.emit_subtask_progress("transcribing", fmt::format("Transcribing ({}/{})", done, total), 0.2F + 0.7F * share,
                                  std::string("phases.transcribing"), static_cast<std::uint32_t>(done),
                                  static_cast<std::uint32_t>(total));
    entries.push_back(std::move(*entry));
  }
  std::ranges::stable_sort(entries, {}, &ChunkTranscriptionEntry::chunk_index);
  return entries;
}

}  // namespace vexorant::commands::transcription_core
