// The refinement workers of a transcribe-and-refine run, one task per chunk: each waits
// for one of the stage's permits, makes one refinement call (text from the words, or
// the uploaded audio) and decides what a failure means. A failure the error classifier
// calls retryable keeps the chunk's own segments, cut to readable length; any other
// failure is the worker's error, unchanged.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/subtitle_refine/multimodal_reply.hpp"
#include "commands/subtitle_refine/refine_services.hpp"
#include "model/glossary.hpp"
#include "model/pre_analysis.hpp"
#include "model/timed_text.hpp"
#include "runtime/semaphore.hpp"

namespace vexorant::commands::ai_subtitles {

// Made once per run and only read by the workers.
struct RefineWorkerShared {
  std::shared_ptr<runtime::Semaphore> permits;
  std::shared_ptr<const std::string> model;     // the refine model id
  std::shared_ptr<const std::string> language;  // as the analysis step settled it
  std::shared_ptr<const std::vector<model::GlossaryItem>> glossary;
  // Audio workers only.
  std::shared_ptr<const std::vector<model::SpeakerProfile>> speakers;
  std::shared_ptr<const std::optional<model::ContentSummary>> content_summary;
};

// What one worker owns: its chunk's segments to refine (never empty) and words (never
// empty), and for an audio worker the chunk's file URI when it was uploaded.
struct RefineChunkJob {
  std::size_t chunk_index = 0;
  std::vector<model::SubtitleSegment> segments;
  std::vector<model::WhisperWord> words;
  std::optional<std::string> audio_uri;
  subtitle_refine::ChunkSpan span;  // the chunk's audio on the media's timeline
};

using RefineChunkResult = std::expected<std::pair<std::size_t, std::vector<model::SubtitleSegment>>, std::string>;

// Refines from the words through text refinement (one chunk task at a time), whose
// stages go to the page through `context`.
RefineChunkResult refine_chunk_text_task(RefineChunkJob job, const RefineWorkerShared& shared,
                                         subtask_run::SubtaskRunContext& context,
                                         const subtitle_refine::RefineServices& services);

// Refines with the chunk's uploaded audio; a chunk without a URI goes the text way.
RefineChunkResult refine_chunk_audio_task(RefineChunkJob job, const RefineWorkerShared& shared,
                                          subtask_run::SubtaskRunContext& context,
                                          const subtitle_refine::RefineServices& services);

}  // namespace vexorant::commands::ai_subtitles
