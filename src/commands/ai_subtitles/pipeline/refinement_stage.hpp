// The refinement stage of a transcribe-and-refine run: the mode chosen by the options,
// one worker per chunk with two refining at a time, their results collected in chunk
// order with a progress report each, and the final list of subtitle segments. A worker's
// permanent error fails the run, but only after every worker has ended.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_services.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::ai_subtitles {

inline constexpr std::size_t refine_concurrency = 2;

struct RefinementStageInputs {
  std::string refinement_mode;  // "none", "text", or anything else for audio refinement
  std::string refine_model;
  bool need_upload = false;
  const std::vector<ChunkTranscript>* transcripts = nullptr;
  const std::vector<model::SubtitleSegment>* presegmented = nullptr;
  const AnalysisValues* analysis = nullptr;
  const std::vector<UploadedFile>* uploaded_files = nullptr;  // null when no upload ran
};

// Mode "none" gives the pre-segmented lines. Errors: "Cancelled" (checked right after the
// phase report) and the first permanent worker error in start order. In audio mode the
// uploaded chunk files are removed once every worker has ended.
std::expected<std::vector<model::SubtitleSegment>, std::string> run_refinement_stage(
    const RefinementStageInputs& inputs, subtask_run::SubtaskRunContext& context,
    const PipelineServices& services = {});

}  // namespace vexorant::commands::ai_subtitles
