// The saving stage of a transcribe-and-refine run: the origin SRT of the recognised
// cues, the detailed JSON result, the refined SRT and, when asked for, a WebVTT file, in
// the group's output folder or beside the media file; Chinese text in the script the
// interface language asks for. Also the removal of the run's uploaded chunk files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_services.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "model/subtask_io.hpp"
#include "model/task_group.hpp"
#include "model/timed_text.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

struct PipelineOutputInputs {
  std::filesystem::path media_path;
  std::vector<std::string> output_formats;      // "vtt" (exactly) adds a WebVTT file
  std::optional<std::string> ui_language;       // "zh-TW": Traditional characters, else Simplified
  std::vector<model::WhisperSegment> segments;  // every chunk's recognised segments
  std::vector<model::WhisperWord> words;        // every chunk's recognised words
  std::vector<model::SubtitleSegment> presegmented;
  std::vector<model::SubtitleSegment> refined;  // the refinement stage's result
  bool refinement_ran = false;                  // the mode was not "none"
};

// The file stem of the media file, "output" when it names none or is not UTF-8.
std::string media_output_stem(const std::filesystem::path& media_path);

// Reports "saving", writes the files (every write replaces a file of that name) and
// returns the output record. Stops at the first failure ("Output folder is
// unavailable", "Failed to save original subtitles: {}", "Failed to save detailed
// result: {}", "Failed to save refined subtitles: {}", "Failed to save VTT subtitles:
// {}"); files written before it stay.
std::expected<model::TranscriptionOutput, std::string> save_pipeline_outputs(const PipelineOutputInputs& inputs,
                                                                             const shell::AppHandle& app,
                                                                             const model::SubTask& subtask,
                                                                             subtask_run::SubtaskReporter& context,
                                                                             const PipelineServices& services = {});

// Deletes each record's local file, one at a time; a file already gone is skipped and a
// failed deletion ignored.
void remove_temp_files(const std::vector<UploadedFile>& files);

}  // namespace vexorant::commands::ai_subtitles
