// The work of a "translate" subtask: its subtitle file read and parsed, the cues
// translated batch by batch, and the result written as "<stem>.<language>.srt" (and the
// WebVTT copy when asked for) in the group's output folder.
#pragma once

#include "commands/ai_subtitles/store/model_call_env.hpp"
#include "commands/subtask_run/subtask_arm_result.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

// The SRT path, or a failure: early for an input that cannot be resolved, read or
// parsed, a target language that would leave the output folder, an output name too long
// for the file system, or no task manager; otherwise "Subtitle translation failed: ...",
// "Output folder is unavailable" or "Failed to save translated subtitles: ...". When some
// batches could not be translated the files are still written, their cues in the source
// language, and the run fails naming those cues. A WebVTT copy that cannot be written is
// only logged.
subtask_run::ArmResult run_translate_subtask(const shell::AppHandle& app, const model::SubTask& subtask,
                                             subtask_run::SubtaskReporter& context, const ModelCallEnv& env = {});

}  // namespace vexorant::commands::ai_subtitles
