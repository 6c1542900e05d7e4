// The body of a "transcribe_with_refine" subtask, the main transcription work: the media
// file's audio is converted and cut into chunks, the chunks are transcribed (and, when
// Gemini audio work is wanted, uploaded and pre-analysed at the same time), the words are
// grouped into lines, every chunk is refined with Gemini, and the subtitle files are
// written. Progress goes to the page through the run context.
#pragma once

#include <expected>
#include <string>

#include "commands/ai_subtitles/pipeline/pipeline_services.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "model/subtask_io.hpp"
#include "model/subtask_options.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

// A copy of the subtask's options (the empty record when they are of another type),
// with the defaults of an empty speech model, refine model (migrated when retired),
// primary language and glossary mode filled in. An empty refinement mode stays empty.
model::TranscribeWithRefineOptions settle_pipeline_options(const model::SubTask& subtask);

// Gemini is needed unless refinement is "none", the glossary "off" and speakers off.
bool needs_gemini_key(const model::TranscribeWithRefineOptions& options);
// Audio refinement, a glossary or speakers put the chunks into the Gemini file store.
bool needs_upload(const model::TranscribeWithRefineOptions& options);
// A glossary or speakers start the audio pre-analysis over the uploaded chunks.
bool wants_pre_analysis(const model::TranscribeWithRefineOptions& options);

// Blocks until the run has ended; every task it started has ended too, but for a
// pre-analysis nobody waited for. The output is the "transcription" variant; a cancel
// noticed at a stage boundary ends the run with exactly "Cancelled".
std::expected<model::SubTaskOutput, std::string> run_transcribe_with_refine(const shell::AppHandle& app,
                                                                            const model::SubTask& subtask,
                                                                            subtask_run::SubtaskRunContext& context,
                                                                            const PipelineServices& services = {});

}  // namespace vexorant::commands::ai_subtitles
