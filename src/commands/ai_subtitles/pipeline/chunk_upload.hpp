// The upload stage of a transcribe-and-refine run: every chunk file goes to the Gemini
// file store, at most four at a time, beside speech recognition; when a glossary or
// speakers are wanted and any chunk arrived, the audio pre-analysis is started in the
// background over the uploaded chunks. The stage never fails: a chunk whose upload
// fails is logged and simply has no URI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_services.hpp"
#include "commands/ai_subtitles/pipeline/pre_analysis_handle.hpp"
#include "commands/gemini_files/file_upload.hpp"
#include "commands/pre_analysis/analysis_request.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/transcription_core/chunk_split.hpp"
#include "runtime/semaphore.hpp"

namespace vexorant::commands::ai_subtitles {

inline constexpr std::size_t upload_concurrency = 4;

struct UploadOutcome {
  std::vector<UploadedFile> files;  // the chunks that arrived, in chunk order
  std::optional<PreAnalysisHandle> pre_analysis;
};

// One chunk's upload: the chunk with its file URI or the upload's error.
struct ChunkUploadResult {
  transcription_core::ChunkAudioFile chunk;
  std::expected<std::string, gemini_files::UploadError> uri;
};

// Reports the "uploading" phase through `context`, uploads the chunks and waits for
// each of them in chunk order. A cancel ends the uploads through the context's cancel
// token, and a cancelled run starts no pre-analysis. `total` is the chunk count the
// progress reports name.
UploadOutcome upload_audio_chunks_task(std::string api_key, std::vector<transcription_core::ChunkAudioFile> chunks,
                                       std::string primary_language, subtask_run::SubtaskReporter& context,
                                       std::size_t total, bool start_pre_analysis,
                                       const PipelineServices& services = {});

// One upload task per chunk, started at once in list order; each waits for a permit of
// `limiter` and holds it until its upload has ended.
std::vector<std::future<ChunkUploadResult>> spawn_chunk_uploads(std::vector<transcription_core::ChunkAudioFile> chunks,
                                                                std::shared_ptr<runtime::Semaphore> limiter,
                                                                std::shared_ptr<const std::string> api_key,
                                                                std::stop_token stop = {});

ChunkUploadResult upload_audio_chunk_task(transcription_core::ChunkAudioFile chunk,
                                          std::shared_ptr<runtime::Semaphore> limiter,
                                          std::shared_ptr<const std::string> api_key, std::stop_token stop = {});

// Appends the record of one uploaded chunk, stamped with the clock's current Unix time.
void push_uploaded_file(std::vector<UploadedFile>& files, std::uint64_t chunk_index, std::filesystem::path path,
                        std::string uri, double duration, const transcription_core::AudioChunk& chunk,
                        const runtime::Clock& clock = runtime::system_clock());

// (chunk index, URI) of each record, in record order.
std::vector<pre_analysis::UploadedChunkRef> collect_uploaded_files(const std::vector<UploadedFile>& files);

}  // namespace vexorant::commands::ai_subtitles
