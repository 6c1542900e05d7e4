// The upload stage: its progress reports, the chunk tasks under their limiter, the
// records of the uploaded chunks, and the start of the pre-analysis.
#include "commands/ai_subtitles/pipeline/chunk_upload.hpp"

#include <fmt/core.h>

#include <utility>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "logger/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Chunks are sent by parallel tasks while the calling thread alone collects their results and
// reports progress. Each task waits on a shared semaphore, uploads its file and returns the chunk
// together with a URI or an error. The collector takes the futures in the order they were spawned,
// keeps the chunks that got a URI, and drops the others without failing the stage. The kept
// records then feed the optional pre-analysis, whose handle goes back in the outcome while that
// task may still be running.
constexpr std::string_view kPhase = "uploading";
constexpr std::string_view kLabel = "phases.uploading";

void report(subtask_run::SubtaskReporter& context, const std::string& message, float progress, std::size_t done,
            std::size_t total) {
  context.emit_subtask_progress(std::string(kPhase), message, progress, std::string(kLabel),
                                static_cast<std::uint32_t>(done), static_cast<std::uint32_t>(total));
}

}  // namespace

void push_uploaded_file(std::vector<UploadedFile>& files, std::uint64_t chunk_index, std::filesystem::path path,
                        std::string uri, double duration, const transcription_core::AudioChunk& chunk,
                        const runtime::Clock& clock) {
  files.push_back(
      UploadedFile{std::move(path), std::move(uri), chunk_index, runtime::unix_now(clock), duration, chunk});
}

// Copies the URIs, so the file records stay whole for the caller. Each reference carries its chunk
// index because the position in the list no longer matches it once a chunk has failed: with chunk
// 1 lost, the list holds indexes 0 and 2.
std::vector<pre_analysis::UploadedChunkRef> collect_uploaded_files(const std::vector<UploadedFile>& files) {
  std::vector<pre_analysis::UploadedChunkRef> refs;
  refs.reserve(files.size());
  for (const UploadedFile& file : files) refs.push_back({file.chunk_index, file.uri});
  return refs;
}

// The permit is a local that lives until the function returns, so it covers the whole upload and
// is released on every way out, exceptions included. The chunk is handed back on failure too. Log
// lines count from one, so index 0 appears as chunk 1.
ChunkUploadResult upload_audio_chunk_task(transcription_core::ChunkAudioFile chunk,
                                          std::shared_ptr<runtime::Semaphore> limiter,
                                          std::shared_ptr<const std::string> api_key, std::stop_token stop) {
  // The wait ends with a permit, or at once with the run's cancel.
  const std::optional<runtime::Semaphore::Permit> permit = limiter->acquire(stop);
  if (!permit) return ChunkUploadResult{std::move(chunk), std::unexpected(gemini_files::UploadError{"Cancelled", {}})};
  auto uri = gemini_files::upload_gemini_file(*api_key, chunk.path, "audio/wav", stop);
  if (uri) {
    logger::info(log_target, "[Sub:Pipeline] Uploaded audio chunk {}", chunk.chunk.index + 1);
  } else {
    logger::warn(log_target, "[Sub:Pipeline] Failed to upload chunk {}: {}", chunk.chunk.index + 1,
                 uri.error().message);
  }
  return ChunkUploadResult{std::move(chunk), std::move(uri)};
}

std::vector<std::future<ChunkUploadResult>> spawn_chunk_uploads(std::vector<transcription_core::ChunkAudioFile> chunks,
                                                                std::shared_ptr<runtime::Semaphore> limiter,
                                                                std::shared_ptr<const std::string> api_key,
                                                                std::stop_token stop) {
  std::vector<std::future<ChunkUploadResult>> tasks;
  tasks.reserve(chunks.size());
  for (transcription_core::ChunkAudioFile& chunk : chunks) {
    // The lambda is mutable so that its captures can be moved on into the task. Each task owns its
    // chunk and shares the limiter and the key, so none of them depends on the caller's variables.
    tasks.push_back(runtime::spawn([chunk = std::move(chunk), limiter, api_key, stop]() mutable {
      return upload_audio_chunk_task(std::move(chunk), std::move(limiter), std::move(api_key), std::move(stop));
    }));
  }
  return tasks;
}

UploadOutcome upload_audio_chunks_task(std::string api_key, std::vector<transcription_core::ChunkAudioFile> chunks,
                                       std::string primary_language, subtask_run::SubtaskReporter& context,
                                       std::size_t total, bool start_pre_analysis, const PipelineServices& services) {
  auto limiter = std::make_shared<runtime::Semaphore>(upload_concurrency);
  // A copy, because the key itself is moved into the pre-analysis settings further down.
  auto shared_key = std::make_shared<const std::string>(api_key);
  report(context, "Uploading to Google...", 0.25F, 0, total);

  const std::stop_token stop = context.cancel_token();
  auto tasks = spawn_chunk_uploads(std::move(chunks), limiter, shared_key, stop);
  UploadOutcome outcome;
  std::size_t done = 0;
  // Waiting in spawn order keeps the records in chunk order, but a chunk that finishes early is
  // counted only once those before it are done.
  for (auto& task : tasks) {
    std::optional<ChunkUploadResult> result;
    try {
      result.emplace(task.get());
    } catch (...) {
      continue;  // an abnormal end leaves the chunk without a URI, unlogged
    }
    if (!result->uri) continue;  // already logged by the chunk's task
    const transcription_core::AudioChunk& chunk = result->chunk.chunk;
    // The path and URI are moved out of the result, while the chunk reference stays valid because
    // the result lives until the end of this pass.
    push_uploaded_file(outcome.files, chunk.index, std::move(result->chunk.path), std::move(*result->uri),
                       chunk.end - chunk.start, chunk, *services.clock);
    ++done;
    // Maps uploads onto the stretch from 0.25 to 0.35 of the whole run: 2 of 4 gives a share of
    // 0.5 and a progress of 0.30.
    const float share = static_cast<float>(done) / static_cast<float>(total);
    report(context, fmt::format("Uploading to Google ({}/{})", done, total), share * 0.1F + 0.25F, done, total);
  }
  // Sent even when chunks failed, so the phase ends at 0.35 regardless; 3 of 4 reads "Uploaded 3/4
  // audio chunks".
  report(context,
         done == total ? fmt::format("Uploaded {} audio chunks", done)
                       : fmt::format("Uploaded {}/{} audio chunks", done, total),
         0.35F, done, total);
  logger::info(log_target, "[Sub:Pipeline] Audio upload complete");

  // A cancelled run starts no pre-analysis.
  if (start_pre_analysis && !stop.stop_requested()) {
    std::vector<pre_analysis::UploadedChunkRef> refs = collect_uploaded_files(outcome.files);
    // With no chunk uploaded there is nothing to analyse, and the outcome keeps its pre-analysis
    // unset.
    if (!refs.empty()) {
      logger::info(log_target, "[Sub:Pipeline] Starting pre-analysis");
      pre_analysis::PreAnalysisSettings settings{std::move(api_key), std::move(primary_language), true};
      // The task captures this shared pointer because it can outlive this call, and the sleeper
      // must last as long as the task does.
      std::shared_ptr<runtime::Sleeper> sleeper = services.sleeper;
      outcome.pre_analysis = make_pre_analysis_handle(
          runtime::spawn([refs = std::move(refs), settings = std::move(settings), sleeper, stop]() mutable {
            return pre_analysis::pre_analysis_task(std::move(refs), std::move(settings), *sleeper, stop);
          }));
    }
  }
  return outcome;
}

}  // namespace vexorant::commands::ai_subtitles
